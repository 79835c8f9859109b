// The live classic analysis' side of the capture. On the capture's consumer thread the front
// stage turns the device's own samples into the analysis' blocks (resampled with the live
// recipe, quantised), and each block, the moment it is complete, goes to the analysis thread
// through the hand-off: copied into SampleBlock under CritSect, counted, announced.
//
// The analysis counts a block as lost when the next is announced before it took the last, so
// blocks are handed on one by one as they complete, never saved up: the capture is started
// with stretches of a fraction of a block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "analysis/classic/front_stage.h"
#include "analysis/classic/handoff.h"
#include "devices/contract/sample_consumer.h"

namespace kelvane {

class ClassicCapture : public SampleConsumer, private BlockSink {
 public:
  // Blocks of `params` from a device at `rate`. Takes all of its memory here. Check Ok().
  ClassicCapture(BlockHandoff& handoff, const ClassicParams& params, double rate);

  // False when the device's rate cannot be converted.
  bool Ok() const { return front_.Ok(); }
  // The stretch to start the capture with, in the device's samples.
  std::size_t Granularity() const { return granularity_; }

  void OnSamples(const float* samples, std::size_t count) override;
  // The end of a file: what the resampler holds goes on, and the last partial block is
  // completed with silence and announced, as a recording that stopped would deliver it.
  void OnInputEnded() override;
  // The devices tell the user; nothing is left to do here.
  void OnCaptureEnded(const char*) override {}

 private:
  void OnBlock(const uint8_t* block, int32_t bytes) override;

  BlockHandoff& handoff_;
  ClassicFrontStage front_;
  const std::size_t granularity_;
};

}  // namespace kelvane
