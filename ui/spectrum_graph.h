// The live spectrum graph: two axes with a tick per bin (the C notes in red) and a curve
// through the magnitudes of the current block.
//
// What is drawn is kept as state and painted whole at every repaint, so covering, resizing or
// restoring the window never leaves stale or inverted traces. The analysis thread only stores
// each block's magnitudes into a CurveMailbox; the window collects them at screen rate.
#pragma once

#include <QPainter>
#include <array>
#include <atomic>
#include <cstdint>

#include "analysis/classic/params.h"

namespace kelvane {

// Horizontal distance between neighbouring bins: the width divided by the bin count,
// truncated, so 0 when the width is smaller than the bin count.
int32_t GraphStepFor(int32_t width, int32_t binCount);

struct GraphState {
  // The frame drawn by the last Start with Graphics on; it stays until the next such Start.
  bool axes = false;
  int32_t axesBins = 0;
  int32_t axesSemitones = 0;
  // Set by the Start that drew the axes; the curve is placed with it too.
  int32_t graphStep = 0;
  // The current block's curve; none outside a run.
  bool curve = false;
  int32_t curveBins = 0;
  std::array<uint16_t, kMaxBins> magnitudes{};
};

// Paints `state` for a window of outer size W x H into client coordinates: the lower axis
// (magnitude 0) at H - 80, the upper one at H - 208, bin i at x = graphStep * i. What lies
// beyond the painter's device is clipped.
void PaintGraph(QPainter& painter, int W, int H, const GraphState& state);

// The latest block's magnitudes, written by the analysis thread and read by the window thread.
// A sequence lock: the writer never waits and never allocates; a reader that overlapped a
// write sees a torn copy and tries again at its next turn.
class CurveMailbox {
 public:
  // Analysis thread.
  void Post(const uint16_t* magnitudes, int32_t binCount);
  // Window thread: copies the latest curve into `state` and answers true when it is newer than
  // the one taken before and was read whole.
  bool Take(GraphState* state);
  // Window thread: forgets any curve posted so far.
  void Discard();

 private:
  std::atomic<uint32_t> sequence_{0};
  std::atomic<int32_t> bins_{0};
  std::array<std::atomic<uint16_t>, kMaxBins> values_{};
  uint32_t taken_ = 0;
};

}  // namespace kelvane
