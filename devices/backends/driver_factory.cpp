#include "devices/backends/driver_factory.h"

#include <jack/jack.h>

#include "devices/audio/file_wave_in.h"
#include "devices/audio/rtaudio_wave_in.h"
#include "devices/midi/midi_file_out.h"
#include "devices/midi/rtmidi_out.h"

namespace kelvane {

namespace {

bool JackServerRuns() {
  jack_status_t status{};
  jack_client_t* probe = jack_client_open("kelvane-probe", JackNoStartServer, &status);
  if (probe == nullptr) return false;
  jack_client_close(probe);
  return true;
}

}  // namespace

const char* AudioApiName(AudioApi api) {
  switch (api) {
    case AudioApi::kAlsa:
      return "alsa";
    case AudioApi::kPulse:
      return "pulse";
    case AudioApi::kJack:
      return "jack";
    case AudioApi::kFile:
      return "file";
  }
  return "alsa";
}

const char* MidiApiName(MidiApi api) {
  switch (api) {
    case MidiApi::kAlsa:
      return "alsa";
    case MidiApi::kJack:
      return "jack";
    case MidiApi::kFile:
      return "file";
  }
  return "alsa";
}

std::unique_ptr<WaveInDriver> MakeWaveInDriver(AudioApi api, const std::string& inputFile) {
  switch (api) {
    case AudioApi::kAlsa:
      return std::make_unique<RtAudioWaveInDriver>(RtAudio::LINUX_ALSA);
    case AudioApi::kPulse:
      return std::make_unique<RtAudioWaveInDriver>(RtAudio::LINUX_PULSE);
    case AudioApi::kJack:
      return std::make_unique<RtAudioWaveInDriver>(RtAudio::UNIX_JACK);
    case AudioApi::kFile:
      return std::make_unique<FileWaveInDriver>(inputFile);
  }
  return nullptr;
}

std::unique_ptr<MidiOutDriver> MakeMidiOutDriver(MidiApi api, const std::string& midiFile) {
  switch (api) {
    case MidiApi::kAlsa:
      return std::make_unique<RtMidiOutDriver>(RtMidi::LINUX_ALSA);
    case MidiApi::kJack:
      return std::make_unique<RtMidiOutDriver>(RtMidi::UNIX_JACK);
    case MidiApi::kFile:
      return std::make_unique<MidiFileOutDriver>(midiFile);
  }
  return nullptr;
}

AudioApi DefaultAudioApi() {
  if (JackServerRuns()) return AudioApi::kJack;
  for (AudioApi api : {AudioApi::kPulse, AudioApi::kAlsa}) {
    if (MakeWaveInDriver(api, {})->GetNumDevs() > 0) return api;
  }
  return AudioApi::kAlsa;
}

MidiApi DefaultMidiApi() {
  return JackServerRuns() ? MidiApi::kJack : MidiApi::kAlsa;
}

}  // namespace kelvane
