// The live classic analysis' side of the capture. On the capture's consumer thread the front
// stage turns the device's own samples into the analysis' blocks (resampled with the live
// recipe, quantised), and each block, the moment it is complete, goes to the analysis thread
// through the hand-off: copied into SampleBlock under CritSect, counted, announced.
//
// The analysis counts a block as lost when the next is announced before it took the last, so
// blocks are handed on as they complete: the capture is started with stretches of a fraction
// of a block. The resampler, though, hands out what it converts a filter block at a time: from
// a 1000 Hz input a third of a second of output at once, seven of the usual blocks. Blocks
// that complete while the analysis is still on the last one wait here (in room taken when the
// capture is made, enough for such a burst) and go on one per stretch as the analysis takes
// each. Only an analysis that falls behind by more than that loses blocks, and counts them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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
  // completed with silence and announced, as a recording that stopped would deliver it. No
  // stretch follows to hand on what waits, so this waits for the analysis to take each block
  // while the run goes on.
  void OnInputEnded() override;
  // The devices tell the user; nothing is left to do here.
  void OnCaptureEnded(const char*) override {}

 private:
  void OnBlock(const uint8_t* block, int32_t bytes) override;
  // Whether the analysis is done with the block announced last, or no run takes blocks.
  bool AnalysisTakesNext() const;
  // Hands on the oldest waiting block when the analysis takes it; true when it did.
  bool HandOnWaiting();
  void AnnounceOldest();
  void Announce(const uint8_t* block, int32_t bytes);

  BlockHandoff& handoff_;
  ClassicFrontStage front_;
  const std::size_t granularity_;
  const std::size_t blockBytes_;
  const std::size_t slots_;
  std::vector<uint8_t> waiting_;  // slots_ blocks, a ring
  std::size_t oldest_ = 0;
  std::size_t count_ = 0;
};

}  // namespace kelvane
