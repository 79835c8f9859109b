// Turning the device options (--audio-api, --midi-api, --midi-out, --input-file) into
// back-ends and a MIDI list entry.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/options.h"
#include "devices/driver_factory.h"

namespace kelvane {

struct DeviceChoice {
  AudioApi audioApi = AudioApi::kAlsa;
  MidiApi midiApi = MidiApi::kAlsa;
  std::string midiFile;  // for MidiApi::kFile
};

DeviceChoice ChooseDevices(const Options& options);

// The MIDI list entry that --midi-out names (an index, or part of a name, case-insensitive);
// with no --midi-out the second entry when there are two or more, else the first. Nothing when
// the text names no entry.
std::optional<int> ChooseMidiEntry(const std::string& midiOut,
                                   const std::vector<std::string>& entries);

}  // namespace kelvane
