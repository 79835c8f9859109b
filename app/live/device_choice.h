// Turning the device options (--audio-api, --midi-api, --midi-out, --input-file) into
// back-ends and a MIDI list entry.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/options.h"
#include "devices/backends/driver_factory.h"
#include "session/midi_entry.h"

namespace kelvane {

struct DeviceChoice {
  AudioApi audioApi = AudioApi::kAlsa;
  MidiApi midiApi = MidiApi::kAlsa;
  std::string midiFile;  // for MidiApi::kFile
};

// Asks a JACK server, where it has to, through `jack`, which the back-ends are then made with.
DeviceChoice ChooseDevices(const Options& options, std::shared_ptr<JackLink> jack = nullptr);

}  // namespace kelvane
