// A frame's spectral peaks on a logarithmic pitch axis: cells a third of a semitone wide, each
// holding the strongest peak that fell into it (its whitened amplitude and exact pitch, and its
// amplitude before whitening, which follows the string's own level).
#pragma once

#include <array>
#include <cmath>

namespace kelvane {

inline constexpr double kGridLowMidi = 38;
inline constexpr int kCellsPerSemitone = 3;
// Up to MIDI 136 (about 13.3 kHz), above every partial the salience looks at.
inline constexpr int kGridCells = (136 - 38) * kCellsPerSemitone + 1;

struct PitchGrid {
  std::array<float, kGridCells> amplitude{};
  std::array<float, kGridCells> midi{};
  std::array<float, kGridCells> unwhitened{};

  void Clear() {
    amplitude.fill(0);
    midi.fill(0);
    unwhitened.fill(0);
  }
};

// Semitones from a note up to its partials 2, 3, 4 and 5, rounded: the notes a note's own
// partials make look like.
inline constexpr int kPartialSemitones[] = {12, 19, 24, 28};

inline double HzToMidi(double hz) {
  return 69 + 12 * std::log2(hz / 440);
}
inline double MidiToHz(double midi) {
  return 440 * std::exp2((midi - 69) / 12);
}

inline int GridCell(double midi) {
  return static_cast<int>(std::lround((midi - kGridLowMidi) * kCellsPerSemitone));
}

}  // namespace kelvane
