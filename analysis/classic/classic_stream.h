// The classic analysis of a stream: the front stage's blocks go through the analyser's steps
// one after the other (conversion, spectrum, magnitudes, note tracking), and every message a
// block sends is stamped with the time of the block's end in the input.
//
// The live program runs the same steps on its analysis thread, a block at a time as the
// capture announces them; this is the form for a stream that is analysed as it is read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "analysis/analyser.h"
#include "analysis/classic/classic_analyser.h"
#include "analysis/classic/front_stage.h"
#include "analysis/message_sink.h"

namespace kelvane {

class ClassicStream : public Analyser, private BlockSink {
 public:
  // Throws what ClassicAnalyser throws. Check ResamplerOk() and BuffersOk() before use.
  ClassicStream(const ClassicParams& params, double inputRate, const ResampleRecipe& recipe,
                MessageSink& out);

  bool ResamplerOk() const { return front_.Ok(); }
  bool BuffersOk() const;

  void Process(const float* samples, std::size_t count) override;
  // What the resampler still holds is analysed; a partial block at the end is not, as a
  // recording of it would not have been delivered. Then All Notes Off (and a System Reset) on
  // every channel, stamped with the last block's end.
  void Finish() override;

 private:
  void OnBlock(const uint8_t* block, int32_t bytes) override;

  ClassicAnalyser analyser_;
  ClassicFrontStage front_;
  uint64_t blocks_ = 0;
};

}  // namespace kelvane
