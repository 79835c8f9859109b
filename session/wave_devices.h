// The session's device side in three parts: the applying of the settings, the wave input
// capture and the MIDI port, whose output thread (session/midi_output.h) is where both
// analyses send their messages. This owns them and takes the steps that need more than one:
// handing the settings over, and applying them with the capture closed before it opens. What
// they tell the user goes through DevicesUi.
#pragma once

#include <chrono>

#include "analysis/classic/handoff.h"
#include "devices/contract/midi_out_driver.h"
#include "devices/contract/wave_in_driver.h"
#include "session/apply_settings.h"
#include "session/capture.h"
#include "session/devices_ui.h"
#include "session/midi_output.h"
#include "session/midi_port.h"
#include "session/settings.h"

namespace kelvane {

class WaveDevices {
 public:
  // The hand-off outlives this object: the analysis thread that reads it may end later.
  WaveDevices(WaveInDriver& waveIn, MidiOutDriver& midiOut, DevicesUi& ui, BlockHandoff& handoff)
      : ui_(ui),
        handoff_(handoff),
        port_(midiOut),
        applier_(waveIn, ui, handoff, port_.Output()),
        capture_(waveIn, ui, handoff) {}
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
  const SettingsApplier& Applier() const { return applier_; }
  // Where both analyses send.
  MidiOutput& Midi() { return port_.Output(); }
  BlockHandoff& Handoff() { return handoff_; }
  DevicesUi& Ui() { return ui_; }

 private:
  DevicesUi& ui_;
  BlockHandoff& handoff_;
  // In this order: the classic analysis the applier makes sends through the port's output,
  // and the capture closes before the block buffer the applier made goes.
  MidiPort port_;
  SettingsApplier applier_;
  WaveCapture capture_;
};

}  // namespace kelvane
