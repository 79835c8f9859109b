// Peak picking and note selection: from one block's magnitudes to the notes it contains.
//
// Both run on the analysis thread only, once per block, as the first steps of UpdateNotes.
#pragma once

#include <cstdint>

namespace kelvane {

// The state of one note entry. Velocity 0 means no note, and then Bend is 0 too.
struct TNoteRec {
  uint8_t Velocity;
  int32_t Bend;  // pitch-bend offset of the peak above the semitone
};

inline constexpr int32_t kNoteEntries = 256;
// Whole octaves are 12 note entries apart, however finely the semitones are divided.
inline constexpr int32_t kOctaveEntries = 12;

// Indexed by note entry: entry n is MIDI note LowNote + n.
extern TNoteRec CurNotes[kNoteEntries];
extern TNoteRec PrevNotes[kNoteEntries];

// Rebuilds CurNotes from the local maxima above PeakLevel of the first BinCount magnitudes.
// Reads magnitudes[BinCount] as the last bin's right neighbour, so the array must hold
// kMaxBins entries.
void FindPeaks(const uint16_t* magnitudes);

// Clears the entries that lie whole octaves above a lower kept entry, then gives them back,
// lowest first, while the number of notes is within Polyphony.
void SelectNotes();

}  // namespace kelvane
