/*
 * Builds the driver for a chosen back-end and finds a default choice by probing the machine. The
 * audio default tries a JACK connection first, then builds short-lived drivers through the same
 * factory that callers use and counts their devices. SetUpAudioLibraries has to run before any of
 * this, since probing already calls into the libraries whose messages it silences.
 */
#include "devices/backends/driver_factory.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdlib>

#include "devices/audio/file_wave_in.h"
#include "devices/audio/jack_wave_in.h"
#include "devices/audio/rtaudio_wave_in.h"
#include "devices/midi/jack_midi_out.h"
#include "devices/midi/midi_file_out.h"
#include "devices/midi/rtmidi_out.h"

namespace kelvane {

namespace {

// The ALSA library prints its configuration's complaints itself, a dozen lines and more on a
// machine without a sound card.
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void IgnoreJackMessage(const char*) {}

// A null link is replaced by a local one that is released when this function returns; a caller's
// link outlives the question as long as the caller keeps its own reference.
bool JackServerRuns(std::shared_ptr<JackLink> jack) {
  if (jack == nullptr) jack = std::make_shared<JackLink>();
  return jack->Connect() != nullptr;
}

}  // namespace

void SetUpAudioLibraries() {
  // The final 0 keeps a value already in the environment, so a user's own setting wins.
  setenv("JACK_NO_START_SERVER", "1", 0);
  jack_set_error_function(&IgnoreJackMessage);
  jack_set_info_function(&IgnoreJackMessage);
  snd_lib_error_set_handler(&IgnoreAlsaError);
}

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

std::unique_ptr<WaveInDriver> MakeWaveInDriver(AudioApi api, const std::string& inputFile,
                                               std::shared_ptr<JackLink> jack) {
  switch (api) {
    case AudioApi::kAlsa:
      return std::make_unique<RtAudioWaveInDriver>(RtAudio::LINUX_ALSA);
    case AudioApi::kPulse:
      return std::make_unique<RtAudioWaveInDriver>(RtAudio::LINUX_PULSE);
    case AudioApi::kJack:
      return std::make_unique<JackWaveInDriver>(std::move(jack));
    case AudioApi::kFile:
      return std::make_unique<FileWaveInDriver>(inputFile);
  }
  // Reached only by a value outside the enumerators. A caller must be ready for null, which
  // WaveInSwitch takes as having no devices.
  return nullptr;
}

std::unique_ptr<MidiOutDriver> MakeMidiOutDriver(MidiApi api, const std::string& midiFile,
                                                 std::shared_ptr<JackLink> jack) {
  switch (api) {
    case MidiApi::kAlsa:
      return std::make_unique<RtMidiOutDriver>();
    case MidiApi::kJack:
      return std::make_unique<JackMidiOutDriver>(std::move(jack));
    case MidiApi::kFile: {
      // A take goes into its file as it is played, so that memory stays the same however
      // long the run.
      auto file = std::make_unique<MidiFileOutDriver>(midiFile);
      file->StreamToFile();
      return file;
    }
  }
  return nullptr;
}

AudioApi DefaultAudioApi(std::shared_ptr<JackLink> jack) {
  if (JackServerRuns(std::move(jack))) return AudioApi::kJack;
  for (AudioApi api : {AudioApi::kPulse, AudioApi::kAlsa}) {
    // The probing driver lives only for this expression. With no PulseAudio input and two ALSA
    // ones, the first pass sees 0 and the second returns kAlsa.
    if (MakeWaveInDriver(api, {})->GetNumDevs() > 0) return api;
  }
  return AudioApi::kAlsa;
}

MidiApi DefaultMidiApi(std::shared_ptr<JackLink> jack) {
  return JackServerRuns(std::move(jack)) ? MidiApi::kJack : MidiApi::kAlsa;
}

}  // namespace kelvane
