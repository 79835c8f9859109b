// The Note Ons of a Standard MIDI File, for tests that check what a program wrote.
#pragma once

#include <string>
#include <vector>

namespace kelvane::testing {

struct FileNote {
  double ticks = 0;  // from the start of its track
  int channel = 0;   // 0..15
  int note = 0;
  int velocity = 0;  // 1..127
};

// Every Note On with a velocity above 0, in file order; false with `error` set when the file
// is not a well-formed MIDI file.
bool ReadNoteOns(const std::string& path, std::vector<FileNote>* notes, std::string* error);

}  // namespace kelvane::testing
