/*
 * Scores how well a grid's peaks fit the harmonic series of a pitch, and picks a frame's notes by
 * those scores. The methods reach the grid through Partials, which maps a pitch to the cells of
 * its partials. Estimate scores all notes, lets LowestExplaining move the strongest to a lower
 * one, takes the chosen note out of the grid and scores again. Nothing is kept between calls: the
 * working state is the caller's grid and local arrays.
 */
#include "analysis/harmonic/salience.h"

#include <algorithm>
#include <cmath>

namespace kelvane {

// The top pitch stays at least a semitone, or three cells, inside the grid, so the search window
// of two cells above a target fits.
HarmonicSalience::HarmonicSalience(const HarmonicTuning& tuning, double highestHz)
    : partials_(std::clamp(tuning.partials, 1, kMaxPartials)),
      tolerance_(tuning.partialToleranceSemitones),
      highestMidi_(
          std::min(HzToMidi(highestHz), kGridLowMidi + (kGridCells - 1.0) / kCellsPerSemitone - 1)),
      nextNoteRatio_(tuning.nextNoteRatio),
      subharmonicShare_(static_cast<float>(tuning.subharmonicShare)),
      removal_(static_cast<float>(tuning.removal)),
      minPartials_(tuning.minPartials),
      presence_(static_cast<float>(tuning.partialPresence)) {
  for (int h = 1; h <= partials_; ++h) {
    offset_[h - 1] = 12 * std::log2(static_cast<double>(h));
    weight_[h - 1] = static_cast<float>(std::pow(h, -tuning.partialWeightExponent));
  }
}

// Missing partials still count and hold -1; cells from the returned count on are left unwritten,
// so callers must stop there.
int HarmonicSalience::Partials(const PitchGrid& grid, double midi,
                               std::array<int, kMaxPartials>& cells) const {
  int count = 0;
  for (; count < partials_; ++count) {
    const double target = midi + offset_[count];
    if (target > highestMidi_) break;
    const int centre = GridCell(target);
    int best = -1;
    float bestAmplitude = 0;
    // Two cells either side reach every peak within two thirds of a semitone of the target,
    // whatever the rounding; a larger tolerance_ could miss some. Empty cells hold amplitude 0 and
    // never pass the test.
    for (int c = std::max(0, centre - 2); c <= std::min(kGridCells - 1, centre + 2); ++c) {
      const float a = grid.amplitude[c];
      if (a > bestAmplitude && std::abs(grid.midi[c] - target) <= tolerance_) {
        best = c;
        bestAmplitude = a;
      }
    }
    cells[count] = best;
  }
  return count;
}

float HarmonicSalience::At(const PitchGrid& grid, double midi) const {
  std::array<int, kMaxPartials> cells;
  const int count = Partials(grid, midi, cells);
  float sum = 0;
  float strongest = 0;
  int strongestPartial = -1;
  for (int h = 0; h < count; ++h) {
    if (cells[h] < 0) continue;
    const float a = grid.amplitude[cells[h]];
    sum += weight_[h] * a;
    if (a > strongest) {
      strongest = a;
      strongestPartial = h;
    }
  }
  if (strongestPartial < 0) return 0.0f;
  int present = 0;
  for (int h = 0; h < count; ++h) {
    if (cells[h] >= 0 && grid.amplitude[cells[h]] >= presence_ * strongest) ++present;
  }
  // A high note may have fewer partials in range than minPartials_, so count caps the demand: with
  // minPartials_ 3 and two in range, both must be present.
  if (present >= std::min(minPartials_, count)) return sum;
  // One peak alone is a partial of something else or noise, unless it is the note's own
  // fundamental: a pure tone. Near its pitch only: the edge of a sharp neighbour's fundamental
  // is no tone of its own.
  return strongestPartial == 0 && std::abs(grid.midi[cells[0]] - midi) <= 0.5 * tolerance_ ? sum
                                                                                           : 0.0f;
}

void HarmonicSalience::PartialLoudness(const PitchGrid& grid, double midi,
                                       std::array<float, kMaxPartials>& loudness) const {
  std::array<int, kMaxPartials> cells;
  const int count = Partials(grid, midi, cells);
  float strongest = 0;
  for (int h = 0; h < count; ++h) {
    if (cells[h] >= 0) strongest = std::max(strongest, grid.amplitude[cells[h]]);
  }
  loudness.fill(0);
  // Noise peaks where a pure tone has no partials come and go from hop to hop; counted, they
  // would strike the tone again.
  for (int h = 0; h < count; ++h) {
    // Whitened amplitudes decide which partials count, but the value handed back is the unwhitened
    // one.
    if (cells[h] >= 0 && grid.amplitude[cells[h]] >= presence_ * strongest) {
      loudness[h] = grid.unwhitened[cells[h]];
    }
  }
}

double HarmonicSalience::Refine(const PitchGrid& grid, double midi) const {
  std::array<int, kMaxPartials> cells;
  const int count = Partials(grid, midi, cells);
  double sum = 0;
  double weights = 0;
  for (int h = 0; h < count; ++h) {
    if (cells[h] < 0) continue;
    const double a = grid.amplitude[cells[h]];
    // Each peak is moved down by its partial's offset and votes for the fundamental. Around 57,
    // peaks at 57.1 with amplitude 3 and 69.3 with amplitude 1 give (3 * 57.1 + 57.3) / 4 = 57.15.
    sum += a * (grid.midi[cells[h]] - offset_[h]);
    weights += a;
  }
  return weights > 0 ? sum / weights : midi;
}

void HarmonicSalience::TakeOut(PitchGrid& grid, double midi) const {
  std::array<int, kMaxPartials> cells;
  const int count = Partials(grid, midi, cells);
  std::array<float, kMaxPartials> amplitude{};
  // Copied first, so that the averages below use the amplitudes from before any removal.
  for (int h = 0; h < count; ++h) amplitude[h] = cells[h] >= 0 ? grid.amplitude[cells[h]] : 0;
  for (int h = 0; h < count; ++h) {
    if (cells[h] < 0) continue;
    // A partial far above its neighbours is shared with another note: take out only the share
    // the note's smooth spectral envelope accounts for.
    float sum = amplitude[h];
    int n = 1;
    if (h > 0) sum += amplitude[h - 1], ++n;
    if (h + 1 < count) sum += amplitude[h + 1], ++n;
    // With removal_ 1 and amplitudes 1, 4, 1, the middle partial's average is 2, so half of it
    // goes and its unwhitened amplitude halves too. The min keeps a weak partial beside strong
    // ones from losing more than it has.
    const float removed = std::min(amplitude[h], removal_ * sum / n);
    const float share = amplitude[h] > 0 ? removed / amplitude[h] : 0;
    grid.amplitude[cells[h]] -= removed;
    grid.unwhitened[cells[h]] *= 1 - share;
  }
}

float HarmonicSalience::Unshared(const PitchGrid& grid, double midi, int every) const {
  std::array<int, kMaxPartials> cells;
  const int count = Partials(grid, midi, cells);
  float sum = 0;
  for (int h = 0; h < count; ++h) {
    if ((h + 1) % every != 0 && cells[h] >= 0) sum += weight_[h] * grid.amplitude[cells[h]];
  }
  return sum;
}

int HarmonicSalience::LowestExplaining(const PitchGrid& grid, int best,
                                       const std::array<float, kHarmonicNoteCount>& salience,
                                       const std::array<bool, kHarmonicNoteCount>& taken) const {
  // A note's partials 2, 3, 4, 5 are the partials of notes kPartialSemitones higher, so the
  // strongest note may be a harmonic of the true one; the lower note wins when its partials
  // that the upper one cannot explain are strong enough.
  int chosen = best;
  float chosenSalience = 0;
  for (int i = 0; i < 4; ++i) {
    const int lower = best - kPartialSemitones[i];
    if (lower < 0 || taken[lower]) continue;
    const double midi = kHarmonicLowNote + lower;
    // For i = 0 the candidate lies an octave down and every is 2, so only its odd partials speak
    // for it; the even ones are partials of best as well.
    const float unshared = Unshared(grid, midi, i + 2);
    // Among the candidates that pass, the most salient wins, not the lowest. Its salience may be
    // below that of best, but one of zero is never chosen.
    if (unshared >= subharmonicShare_ * salience[best] && salience[lower] > chosenSalience) {
      chosen = lower;
      chosenSalience = salience[lower];
    }
  }
  return chosen;
}

int HarmonicSalience::Estimate(PitchGrid& grid, float* raw, FoundNote* found, int maxNotes) const {
  std::array<float, kHarmonicNoteCount> salience;
  std::array<bool, kHarmonicNoteCount> taken{};
  auto measure = [&] {
    for (int i = 0; i < kHarmonicNoteCount; ++i) {
      const double midi = kHarmonicLowNote + i;
      salience[i] = At(grid, midi);
    }
  };
  measure();
  std::copy(salience.begin(), salience.end(), raw);
  int count = 0;
  float first = 0;
  while (count < maxNotes) {
    int best = -1;
    for (int i = 0; i < kHarmonicNoteCount; ++i) {
      if (!taken[i] && (best < 0 || salience[i] > salience[best])) best = i;
    }
    if (best < 0 || salience[best] <= 0) break;
    best = LowestExplaining(grid, best, salience, taken);
    // This is the salience of the note finally chosen, not of the strongest one it may have
    // replaced. The first later note to fall short of its share ends the search.
    if (count == 0) first = salience[best];
    if (salience[best] < nextNoteRatio_ * first) break;
    found[count++] = {kHarmonicLowNote + best, salience[best]};
    taken[best] = true;
    TakeOut(grid, kHarmonicLowNote + best);
    // Notes that shared the removed peaks have lost salience, so all are scored again.
    measure();
  }
  return count;
}

}  // namespace kelvane
