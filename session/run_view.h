// What the window and the headless program show of a run: the Start/Stop button, the graph
// and, in the harmonic mode, what the run hears.
#pragma once

#include <cstdint>

namespace kelvane {

struct HeardState;

class RunView {
 public:
  virtual ~RunView() = default;
  // The latching Start/Stop button: down with the hint "Stop", or up with the hint "Start".
  virtual void SetRunButton(bool down, const char* hint) = 0;
  virtual bool GraphEnabled() = 0;
  // A run began with the graph on: draw the axes, `bins` points from the lowest note up with
  // `semitones` steps between semitones.
  virtual void GraphStarted(int32_t bins, int32_t semitones) = 0;
  // A curve to show over those axes, as AnalysisHost's; called on the analysis's thread.
  virtual void ShowCurve(const uint16_t* magnitudes, int32_t binCount) = 0;
  // A run ended with the graph on: remove the last curve.
  virtual void GraphStopped() = 0;
  // The harmonic mode's notes, level and delay after each hop, on the analysis' thread: must
  // not wait. A view that shows none of it need not take it.
  virtual void ShowHeard(const HeardState&) {}
};

}  // namespace kelvane
