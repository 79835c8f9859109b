// Starting and stopping a run: the wave input and the MIDI output open, the analysis thread
// analyses, and Stop silences every channel. The window and the headless program both drive
// it; RunView is what they show of it.
//
// In the harmonic mode the run is a HarmonicRun fed by the capture's float route instead of
// the analysis thread; Stop finishes it: every note it started ends, then All Notes Off goes
// to the channels it plays on, with no System Reset.
#pragma once

#include <cstdint>
#include <memory>

#include "analysis/classic/analysis_thread.h"
#include "session/wave_devices.h"

namespace kelvane {

class HarmonicRun;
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
