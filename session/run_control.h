// Starting and stopping a run: the wave input and the MIDI output open, the run that the
// applied settings' analysis makes (session/live_run.h) takes the capture's samples, and Stop
// finishes it, so that every note it started ends and its channels are silenced. The window
// and the headless program both drive it; RunView (session/run_view.h) is what they show of it.
#pragma once

#include <memory>

#include "session/live_run.h"
#include "session/run_view.h"
#include "session/wave_devices.h"

namespace kelvane {

class RunControl {
 public:
  RunControl(WaveDevices& devices, RunView& view) : devices_(devices), view_(view) {}
  ~RunControl();
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  // The one button: starts, or stops when a run is in progress, with the settings handed to
  // the devices last.
  void Start1Click();
  void Stop1Click();
  bool Running() const { return run_ != nullptr; }
  // Whether the run in progress is the harmonic mode's.
  bool Harmonic() const { return Running() && devices_.Applier().Harmonic(); }
  // Clears the magnitudes the graph shows of the run in progress.
  void ZeroMagnitudes();

 private:
  // Makes the run for the opened capture, sends its start messages and starts the capture.
  bool StartRun();
  void EndRun();

  WaveDevices& devices_;
  RunView& view_;
  std::unique_ptr<LiveRun> run_;
};

}  // namespace kelvane
