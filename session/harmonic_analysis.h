// The harmonic analysis as the applied settings chose it: each Start makes a HarmonicRun for
// the capture's own rate, within the rates the analysis takes.
#pragma once

#include <memory>

#include "session/devices_ui.h"
#include "session/live_run.h"
#include "session/midi_output.h"
#include "session/run_view.h"

namespace kelvane {

class HarmonicAnalysis : public LiveAnalysis {
 public:
  // The runs send to `out` and show what they hear on `view`; all outlive this object.
  HarmonicAnalysis(DevicesUi& ui, RunView& view, MidiOutput& out)
      : ui_(ui), view_(view), out_(out) {}

  bool Apply(const Settings& settings) override;
  std::unique_ptr<LiveRun> MakeRun(double rate) override;

 private:
  DevicesUi& ui_;
  RunView& view_;
  MidiOutput& out_;
  Settings settings_;
};

}  // namespace kelvane
