// What a program runs on: the audio and MIDI drivers, the device side that opens them with the
// settings and holds the analysis they chose (WaveDevices), and the run control that starts and
// stops a run of it. The window and headless mode make one, hand it what shows its reports, and
// drive it; they own no driver, buffer or thread of their own.
//
// The members are made in the order they depend on one another and go in the reverse order: the
// run control first, which ends the run and its threads, then the device side, which waits for
// the capture to close, then the drivers.
#pragma once

#include <memory>

#include "analysis/classic/analysis_thread.h"
#include "devices/backends/driver_switch.h"
#include "session/run_control.h"
#include "session/run_view.h"
#include "session/wave_devices.h"

namespace kelvane {

class Session {
 public:
  // `ui` shows the device side's texts and boxes, `host` the classic analysis thread's reports
  // and `view` the run's; all three outlive the session. No driver is in place yet.
  Session(DevicesUi& ui, AnalysisHost& host, RunView& view)
      : devices_(waveIn_, midiOut_, ui, host, view), run_(devices_, view) {}
  // Stops a run still in progress as the Stop button does, so that no note is left sounding.
  ~Session() { run_.Stop1Click(); }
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

 private:
  WaveInSwitch waveIn_;
  MidiOutSwitch midiOut_;
  WaveDevices devices_;
  RunControl run_;
};

}  // namespace kelvane
