// The classic analysis' front stage: a mono float stream at the input's rate becomes the
// analysis' blocks, as a sound card recording at the analysis rate with 8- or 16-bit samples
// would have delivered them. The stream is resampled to the analysis rate with libsoxr (when
// the rates differ), quantised to the analysis' sample width and cut into blocks of BufBytes
// bytes, each handed on the moment it is complete.
//
// All memory is taken when it is made; feeding it allocates nothing, so the live capture's
// consumer thread may run it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/classic/params.h"
#include "analysis/resampler.h"

namespace kelvane {

class BlockSink {
 public:
  virtual ~BlockSink() = default;
  // One complete block of `bytes` bytes (BufBytes); valid during the call only.
  virtual void OnBlock(const uint8_t* block, int32_t bytes) = 0;
};

class ClassicFrontStage {
 public:
  // The blocks of `params` (its SampleRate, BufBytes and sample width) from a stream at
  // `inputRate`, resampled with `recipe`. Check Ok() before use.
  ClassicFrontStage(double inputRate, const ClassicParams& params, const ResampleRecipe& recipe,
                    BlockSink& sink);
  ClassicFrontStage(const ClassicFrontStage&) = delete;
  ClassicFrontStage& operator=(const ClassicFrontStage&) = delete;

  // False when the resampler the two rates need could not be made.
  bool Ok() const { return ok_; }

  void Process(const float* samples, std::size_t count);
  // After the last input: what the filter still holds goes into blocks; a partial block at
  // the end stays unsent.
  void Flush();
  // Completes a partial block with silence, as a recording that stopped would, and hands it
  // on. False when there was none.
  bool PadLast();

  // Samples per block at the analysis rate.
  std::size_t BlockSamples() const { return n_; }

 private:
  void Take(const float* samples, std::size_t count);

  BlockSink& sink_;
  const std::size_t n_;
  const int bytesPerSample_;
  bool ok_ = true;
  std::unique_ptr<Resampler> resampler_;  // none when the input runs at the analysis rate
  std::vector<float> out_;
  std::vector<uint8_t> block_;
  std::size_t fill_ = 0;  // samples in block_
};

}  // namespace kelvane
