// Choosing the back-ends of the multimedia layer by name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devices/contract/midi_out_driver.h"
#include "devices/contract/wave_in_driver.h"

namespace kelvane {

enum class AudioApi { kAlsa, kPulse, kJack, kFile };
enum class MidiApi { kAlsa, kJack, kFile };

const char* AudioApiName(AudioApi api);  // "alsa", "pulse", "jack", "file"
const char* MidiApiName(MidiApi api);    // "alsa", "jack", "file"

// `inputFile` is used by kFile only.
std::unique_ptr<WaveInDriver> MakeWaveInDriver(AudioApi api, const std::string& inputFile);
// `midiFile` is used by kFile only.
std::unique_ptr<MidiOutDriver> MakeMidiOutDriver(MidiApi api, const std::string& midiFile);

// JACK when a JACK server runs, else the first of PulseAudio and ALSA that has an input;
// ALSA when none has.
AudioApi DefaultAudioApi();
// JACK when a JACK server runs, else ALSA.
MidiApi DefaultMidiApi();

}  // namespace kelvane
