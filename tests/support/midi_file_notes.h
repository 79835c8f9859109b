// The Note Ons of a Standard MIDI File, for tests that check what a program wrote.
#pragma once

#include <string>
#include <vector>

namespace kelvane::testing {

struct FileNote {
  double ticks = 0;  // from the start of its track
  int channel = 0;   // 0..15
  int note = 0;
  int velocity = 0;  // 1..127; a Note Off's own
  bool on = true;    // false for a Note Off (or a Note On with velocity 0)
};

// Every Note On with a velocity above 0, in file order; false with `error` set when the file
// is not a well-formed MIDI file.
bool ReadNoteOns(const std::string& path, std::vector<FileNote>* notes, std::string* error);
// Every Note On and Note Off, in file order.
bool ReadNoteEvents(const std::string& path, std::vector<FileNote>* notes, std::string* error);

}  // namespace kelvane::testing
