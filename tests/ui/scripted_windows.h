// The windowed program as the window tests drive it: the windows and their session made as
// the program makes them, over a scripted audio input and a recording MIDI output, with every
// message box kept instead of waiting for a click.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/recording_midi_out.h"
#include "tests/support/scripted_wave_in.h"
#include "ui/message_boxes.h"
#include "ui/windows_app.h"

namespace kelvane {

// The back-ends the dialog offers: "Scripted" for audio (and "Other" when asked), "Recording"
// for MIDI.
struct ScriptedBackEnds {
  unsigned inputs = 1;  // the scripted back-end's inputs
  // What the scripted input answers a format query; the classic analysis asks at creation.
  MmResult formatAnswer = MMSYSERR_NOERROR;
  bool other = false;  // a second audio back-end, "Other", with three inputs
  std::vector<std::string> midiPorts{"Port A", "Port B"};
  // A MIDI driver of the test's own in place of the recording one (MidiOut() stays null).
  std::function<std::unique_ptr<MidiOutDriver>()> midiDriver;
};

class ScriptedWindows {
 public:
  // Makes the windows with `startSettings` as the command line's; Start() shows them.
  explicit ScriptedWindows(const Settings& startSettings, ScriptedBackEnds backEnds = {});
  ~ScriptedWindows();
  ScriptedWindows(const ScriptedWindows&) = delete;
  ScriptedWindows& operator=(const ScriptedWindows&) = delete;

  // As the program starts them; `options.settings` should be the start settings.
  void Start(const WindowsOptions& options);
  // With the start settings alone, nothing kept.
  void Start();

  KelvaneWindows& Windows() { return *windows_; }
  TMain* Main() { return windows_->main; }
  TwDevices* Dialog() { return windows_->devices; }
  // The drivers the back-ends made last; null before they made one.
  ScriptedWaveInDriver* WaveIn() const { return waveIn_; }
  ScriptedWaveInDriver* OtherWaveIn() const { return otherWaveIn_; }
  RecordingMidiOutDriver* MidiOut() const { return midiOut_; }

  std::vector<MessageBoxRequest> boxes;
  QString LastBoxText() const { return boxes.empty() ? QString() : boxes.back().text; }

 private:
  const Settings startSettings_;
  ScriptedWaveInDriver* waveIn_ = nullptr;
  ScriptedWaveInDriver* otherWaveIn_ = nullptr;
  RecordingMidiOutDriver* midiOut_ = nullptr;
  std::unique_ptr<KelvaneWindows> windows_;
};

}  // namespace kelvane
