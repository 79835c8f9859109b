// Harmonic-sum salience on the pitch grids and the frame's notes found one at a time: the most
// salient note first, its partials then taken out of the spectrum so that they no longer speak
// for their subharmonics and harmonics, and so on.
#pragma once

#include <array>

#include "analysis/harmonic/harmonic_tuning.h"
#include "analysis/harmonic/note_event.h"
#include "analysis/harmonic/pitch_grid.h"

namespace kelvane {

inline constexpr int kMaxPartials = 16;
inline constexpr int kMaxNotesPerFrame = 12;

struct FoundNote {
  int note = 0;  // MIDI, before the octave shift
  float salience = 0;
};

class HarmonicSalience {
 public:
  // `highestHz`: no partial above this is looked for.
  HarmonicSalience(const HarmonicTuning& tuning, double highestHz);

  // Salience of a pitch (fractional MIDI) on a grid.
  float At(const PitchGrid& grid, double midi) const;
  // The amplitudes before whitening of the partials of `midi` (0 where none is found), which
  // follow the string's own loudness: a re-attack shows as a jump in most of them.
  void PartialLoudness(const PitchGrid& grid, double midi,
                       std::array<float, kMaxPartials>& loudness) const;
  // The pitch the partials found around `midi` agree on, weighted by their amplitudes;
  // `midi` itself when none is found.
  double Refine(const PitchGrid& grid, double midi) const;

  // Finds up to `maxNotes` notes in the frame, strongest first, and writes the salience of
  // every note before any was taken out to `raw` (kHarmonicNoteCount values). The grid is
  // left with the found notes' partials taken out. Returns the count found.
  int Estimate(PitchGrid& grid, float* raw, FoundNote* found, int maxNotes) const;

 private:
  // Fills the strongest peak near each partial of `midi` (cell -1 where there is none) and
  // returns the count of partials looked at.
  int Partials(const PitchGrid& grid, double midi, std::array<int, kMaxPartials>& cells) const;
  // Salience from the partials whose number is no multiple of `every`.
  float Unshared(const PitchGrid& grid, double midi, int every) const;
  int LowestExplaining(const PitchGrid& grid, int best,
                       const std::array<float, kHarmonicNoteCount>& salience,
                       const std::array<bool, kHarmonicNoteCount>& taken) const;
  void TakeOut(PitchGrid& grid, double midi) const;

  int partials_;
  double tolerance_;
  double highestMidi_;
  double nextNoteRatio_;
  float subharmonicShare_;
  float removal_;
  int minPartials_;
  float presence_;
  std::array<double, kMaxPartials> offset_{};  // 12 log2 h
  std::array<float, kMaxPartials> weight_{};
};

}  // namespace kelvane
