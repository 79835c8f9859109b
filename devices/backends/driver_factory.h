// Choosing the back-ends of the multimedia layer by name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devices/contract/midi_out_driver.h"
#include "devices/contract/wave_in_driver.h"
#include "devices/jack/jack_link.h"

namespace kelvane {

enum class AudioApi { kAlsa, kPulse, kJack, kFile };
enum class MidiApi { kAlsa, kJack, kFile };

const char* AudioApiName(AudioApi api);  // "alsa", "pulse", "jack", "file"
const char* MidiApiName(MidiApi api);    // "alsa", "jack", "file"

// The audio libraries' process-wide state, set once from main() before any thread starts: no
// JACK client of the process starts a server, and libjack and the ALSA library keep their
// complaints to themselves (a missing server or sound card is the usual case on a desktop, and
// what matters of it reaches us through the back-ends' own results).
void SetUpAudioLibraries();

// `inputFile` is used by kFile only. The JACK back-ends of one program share `jack`, so that
// the program is one JACK client holding both its ports; none: the back-end opens a link of
// its own.
std::unique_ptr<WaveInDriver> MakeWaveInDriver(AudioApi api, const std::string& inputFile,
                                               std::shared_ptr<JackLink> jack = nullptr);
// `midiFile` is used by kFile only.
std::unique_ptr<MidiOutDriver> MakeMidiOutDriver(MidiApi api, const std::string& midiFile,
                                                 std::shared_ptr<JackLink> jack = nullptr);

// JACK when a JACK server runs, else the first of PulseAudio and ALSA that has an input;
// ALSA when none has. The server is asked through `jack`, which then stays connected for the
// back-ends made with it; none: a link of the question's own.
AudioApi DefaultAudioApi(std::shared_ptr<JackLink> jack = nullptr);
// JACK when a JACK server runs, else ALSA.
MidiApi DefaultMidiApi(std::shared_ptr<JackLink> jack = nullptr);

}  // namespace kelvane
