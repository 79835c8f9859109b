// What a program runs on: the audio and MIDI drivers, the device side that opens them with the
// settings and is the MIDI sink (WaveDevices), the hand-off to the classic analysis thread, that
// thread, and the run control that starts and stops a run in either analysis (in the harmonic
// mode its HarmonicRun owns the analyser and the voicing). The window and headless mode make one,
// hand it what shows its reports, and drive it; they own no driver, buffer or thread of their own.
//
// The members are made in the order they depend on one another and go in the reverse order: the
// run control first, then the device side, which waits for the capture to close, then the
// analysis thread, then the drivers, and the hand-off last, since each of them may reach it.
#pragma once

#include <memory>

#include "analysis/classic/analysis_thread.h"
#include "analysis/classic/handoff.h"
#include "devices/backends/driver_switch.h"
#include "session/run_control.h"
#include "session/wave_devices.h"

namespace kelvane {

class Session {
 public:
  // `ui` shows the device side's texts and boxes, `host` the analysis thread's reports and
  // `view` the run's; all three outlive the session. The analysis thread runs, idle, once this
  // returns; no driver is in place yet.
  Session(DevicesUi& ui, AnalysisHost& host, RunView& view);
  // Stops a run still in progress as the Stop button does, so that no note is left sounding.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Puts a back-end's driver in place of the one before. Only while its device is closed:
  // no notification may reach a driver that is gone.
  void UseWaveIn(std::unique_ptr<WaveInDriver> driver) { waveIn_.Replace(std::move(driver)); }
  void UseMidiOut(std::unique_ptr<MidiOutDriver> driver) { midiOut_.Replace(std::move(driver)); }
  WaveInDriver* CurrentWaveIn() const { return waveIn_.Current(); }
  MidiOutDriver* CurrentMidiOut() const { return midiOut_.Current(); }

  WaveDevices& Devices() { return devices_; }
  RunControl& Run() { return run_; }
  TFFTThread& AnalysisThread() { return thread_; }
  BlockHandoff& Handoff() { return handoff_; }

 private:
  BlockHandoff handoff_;
  WaveInSwitch waveIn_;
  MidiOutSwitch midiOut_;
  TFFTThread thread_;
  WaveDevices devices_;
  RunControl run_;
};

}  // namespace kelvane
