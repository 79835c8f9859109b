/*
 * Maps option texts to back-ends and to an index in the MIDI list. A file named in the options
 * outranks the API named beside it, for audio input and MIDI output alike, and an API text that
 * matches no known name falls back to the platform default without an error.
 */
#include "app/common/device_choice.h"

#include <algorithm>
#include <cctype>

namespace kelvane {

namespace {

bool EndsWithMid(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  // The lambda takes unsigned char because std::tolower is undefined for negative char values,
  // which bytes of non-ASCII names can be.
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".mid";
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

DeviceChoice ChooseDevices(const Options& options) {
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
    choice.audioApi = DefaultAudioApi();
  }
  if (EndsWithMid(options.midiOut)) {
    choice.midiApi = MidiApi::kFile;
    choice.midiFile = options.midiOut;
  } else if (options.midiApi == "alsa") {
    choice.midiApi = MidiApi::kAlsa;
  } else if (options.midiApi == "jack") {
    choice.midiApi = MidiApi::kJack;
  } else {
    choice.midiApi = DefaultMidiApi();
  }
  return choice;
}

std::optional<int> ChooseMidiEntry(const std::string& midiOut,
                                   const std::vector<std::string>& entries) {
  // This test must come before the digit test: all_of is true for an empty text, and std::stoul
  // would then throw.
  if (midiOut.empty() || EndsWithMid(midiOut)) return entries.size() >= 2 ? 1 : 0;
  // A text of digits alone is only ever an index: with three entries "2" picks the last and "3"
  // picks nothing, even if a name contains a 3.
  if (std::all_of(midiOut.begin(), midiOut.end(),
                  [](unsigned char c) { return std::isdigit(c) != 0; })) {
    std::size_t index = std::stoul(midiOut);
    if (index < entries.size()) return static_cast<int>(index);
    return std::nullopt;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The first entry containing the text wins, so list order decides between several matches.
    if (Lower(entries[i]).find(Lower(midiOut)) != std::string::npos) return static_cast<int>(i);
  }
  return std::nullopt;
}

}  // namespace kelvane
