// Starting and stopping a run: the wave input and the MIDI output open, the analysis thread
// analyses, and Stop silences every channel. The window and the headless program both drive
// it; RunView (session/run_view.h) is what they show of it.
//
// In the harmonic mode the run is a HarmonicRun fed by the capture's float route instead of
// the analysis thread; Stop finishes it: every note it started ends, then All Notes Off goes
// to the channels it plays on, with no System Reset.
#pragma once

#include <cstdint>
#include <memory>

#include "analysis/classic/analysis_thread.h"
#include "session/run_view.h"
#include "session/wave_devices.h"

namespace kelvane {

class HarmonicRun;

class RunControl {
 public:
  RunControl(WaveDevices& devices, TFFTThread& thread, RunView& view);
  ~RunControl();
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  // The one button: starts, or stops when a run is in progress, with the settings handed to
  // the devices last.
  void Start1Click();
  void Stop1Click();
  bool Running() const;
  // Whether the run in progress is the harmonic mode's.
  bool Harmonic() const { return harmonic_ != nullptr; }

 private:
  // Makes the run for the opened capture, sends its start messages and starts the capture.
  bool StartHarmonic();
  void EndHarmonic();

  WaveDevices& devices_;
  TFFTThread& thread_;
  RunView& view_;
  std::unique_ptr<HarmonicRun> harmonic_;
};

}  // namespace kelvane
