// The session's device side in three parts: the applying of the settings, the wave input
// capture and the MIDI port, whose output thread (session/midi_output.h) is where both
// analyses send their messages. This owns them and takes the steps that need more than one:
// handing the settings over, and applying them with the capture closed before it opens. What
// they tell the user goes through DevicesUi.
#pragma once

#include <chrono>

#include "analysis/classic/analysis_thread.h"
#include "devices/contract/midi_out_driver.h"
#include "devices/contract/wave_in_driver.h"
#include "session/apply_settings.h"
#include "session/capture.h"
#include "session/devices_ui.h"
#include "session/midi_output.h"
#include "session/midi_port.h"
#include "session/run_view.h"
#include "session/settings.h"

namespace kelvane {

class WaveDevices {
 public:
  // The classic runs report to `host`, the harmonic runs show what they hear on `view`.
  WaveDevices(WaveInDriver& waveIn, MidiOutDriver& midiOut, DevicesUi& ui, AnalysisHost& host,
              RunView& view)
      : ui_(ui),
        port_(midiOut),
        applier_(waveIn, ui, port_.Output(), host, view),
        capture_(waveIn, ui) {}
  WaveDevices(const WaveDevices&) = delete;
  WaveDevices& operator=(const WaveDevices&) = delete;

  // The settings the next ApplySettings applies, the devices chosen included; the session's
  // owner hands them over once they are read, and they stay until the next hand-over.
  void SetSettings(const Settings& settings);
  const Settings& CurrentSettings() const { return applier_.CurrentSettings(); }
  // Applies them once the capture has closed (a close still pending is waited for).
  bool ApplySettings();
  bool wInInit() { return ApplySettings(); }
  // Applies the settings and opens the capture on them; closes it.
  void wInSetOpen(bool open);
  void wInOpen();

  WaveCapture& Capture() { return capture_; }
  const WaveCapture& Capture() const { return capture_; }
  MidiPort& Port() { return port_; }
  SettingsApplier& Applier() { return applier_; }
  const SettingsApplier& Applier() const { return applier_; }
  // Where both analyses send.
  MidiOutput& Midi() { return port_.Output(); }
  DevicesUi& Ui() { return ui_; }

 private:
  DevicesUi& ui_;
  // In this order: the analyses the applier holds send through the port's output, and the
  // capture closes before them.
  MidiPort port_;
  SettingsApplier applier_;
  WaveCapture capture_;
};

}  // namespace kelvane
