// Peak picking and note selection: from one block's magnitudes to the notes it contains.
//
// Both are steps of ClassicAnalyser (analysis/classic/classic_analyser.h) and run on the
// analysis thread only, once per block, as the first steps of UpdateNotes:
//
// FindPeaks(magnitudes) rebuilds CurNotes from the local maxima above PeakLevel of the first
// BinCount magnitudes. It reads magnitudes[BinCount] as the last bin's right neighbour, so the
// array must hold kMaxBins entries.
//
// SelectNotes() clears the entries that lie whole octaves above a lower kept entry, then gives
// them back, lowest first, while the number of notes is within Polyphony.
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

}  // namespace kelvane
