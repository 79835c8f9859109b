/*
 * Resolves a user's text to a list index by the first rule that fits: usual start, decimal index,
 * then part of a name. Digits alone are thus never searched for among the names.
 */
#include "session/midi_entry.h"

#include <algorithm>
#include <cctype>

namespace kelvane {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

bool IsMidiFilePath(const std::string& path) {
  // The length test comes first, since size() - 4 would wrap round on a shorter text.
  return path.size() >= 4 && Lower(path.substr(path.size() - 4)) == ".mid";
}

std::optional<int> ChooseMidiEntry(const std::string& midiOut,
                                   const std::vector<std::string>& entries) {
  if (midiOut.empty() || IsMidiFilePath(midiOut)) return entries.size() >= 2 ? 1 : 0;
  if (std::all_of(midiOut.begin(), midiOut.end(),
                  [](unsigned char c) { return std::isdigit(c) != 0; })) {
    // Four digits at most keep stoul from throwing on overflow: "0012" can mean entry 12, "00012"
    // names nothing.
    if (midiOut.size() > 4) return std::nullopt;
    std::size_t index = std::stoul(midiOut);
    if (index < entries.size()) return static_cast<int>(index);
    return std::nullopt;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (Lower(entries[i]).find(Lower(midiOut)) != std::string::npos) return static_cast<int>(i);
  }
  return std::nullopt;
}

}  // namespace kelvane
