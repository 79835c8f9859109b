/*
 * Picks the audio and the MIDI back-end separately, by the same order: a file in the options wins,
 * then a named API, then the default, which is given the JACK link.
 */
#include "app/live/device_choice.h"

namespace kelvane {

DeviceChoice ChooseDevices(const Options& options, std::shared_ptr<JackLink> jack) {
  DeviceChoice choice;
  if (!options.inputFile.empty()) {
    choice.audioApi = AudioApi::kFile;
  } else if (options.audioApi == "alsa") {
    choice.audioApi = AudioApi::kAlsa;
  } else if (options.audioApi == "pulse") {
    choice.audioApi = AudioApi::kPulse;
  } else if (options.audioApi == "jack") {
    choice.audioApi = AudioApi::kJack;
  } else {
    // Any value but the three names above ends here, without a refusal.
    choice.audioApi = DefaultAudioApi(jack);
  }
  if (IsMidiFilePath(options.midiOut)) {
    choice.midiApi = MidiApi::kFile;
    choice.midiFile = options.midiOut;
  } else if (options.midiApi == "alsa") {
    choice.midiApi = MidiApi::kAlsa;
  } else if (options.midiApi == "jack") {
    choice.midiApi = MidiApi::kJack;
  } else {
    choice.midiApi = DefaultMidiApi(jack);
  }
  return choice;
}

}  // namespace kelvane
