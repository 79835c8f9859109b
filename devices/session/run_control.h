// Starting and stopping a run: the wave input and the MIDI output open, the analysis thread
// analyses, and Stop silences every channel. The window and the headless program both drive
// it; RunView is what they show of it.
#pragma once

#include "analysis/analysis_thread.h"
#include "devices/session/wave_devices.h"

namespace kelvane {

class RunView {
 public:
  virtual ~RunView() = default;
  // The latching Start/Stop button: down with the hint "Stop", or up with the hint "Start".
  virtual void SetRunButton(bool down, const char* hint) = 0;
  virtual bool GraphEnabled() = 0;
  // A run began with the graph on: draw the axes.
  virtual void GraphStarted() = 0;
  // A run ended with the graph on: remove the last curve.
  virtual void GraphStopped() = 0;
};

class RunControl {
 public:
  RunControl(WaveDevices& devices, TFFTThread& thread, RunView& view);

  // The one button: starts, or stops when a run is in progress. ApplySettings' conversion
  // error reaches the caller.
  void Start1Click();
  void Stop1Click();
  bool Running() const;

 private:
  WaveDevices& devices_;
  TFFTThread& thread_;
  RunView& view_;
};

}  // namespace kelvane
