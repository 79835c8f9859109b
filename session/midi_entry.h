// Which entry of the MIDI output list a user's text names.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvane {

// An index, or part of an entry's name (case-insensitive); an empty text or a .mid path means
// the usual start: the second entry when there are two or more, else the first. Nothing when
// the text names no entry.
std::optional<int> ChooseMidiEntry(const std::string& midiOut,
                                   const std::vector<std::string>& entries);

bool IsMidiFilePath(const std::string& path);

}  // namespace kelvane
