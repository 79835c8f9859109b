#include "analysis/classic/notes.h"

#include <algorithm>
#include <cstring>

#include "analysis/classic/classic_analyser.h"

namespace kelvane {

namespace {

// BinCount never exceeds 176 with the dialog's choices; the clamp only keeps a stray value
// from walking off the arrays.
int32_t Bins(int32_t BinCount) {
  return std::clamp(BinCount, 0, kMaxBins);
}

}  // namespace

void ClassicAnalyser::FindPeaks(const uint16_t* magnitudes) {
  std::memset(CurNotes, 0, sizeof CurNotes);
  const int32_t bins = Bins(BinCount);
  const int32_t steps = Semitones + 1;
  // Truncating twice, in this order, is what makes the Semitones 2 offsets 1365 and 2730.
  const int32_t subStepBend = (BendCenter / steps) / 2;
  for (int32_t b = 0; b < bins; ++b) {
    const int32_t v = magnitudes[b];
    // Nothing lies left of bin 0; silence there lets the lowest bin be a peak like any other.
    const int32_t left = b > 0 ? magnitudes[b - 1] : 0;
    // The entry just past the bins is never written by the spectrum and so holds 0, or what a
    // setting with more bins left there.
    const int32_t right = b + 1 < kMaxBins ? magnitudes[b + 1] : 0;
    if (v <= PeakLevel || left > v || right >= v) continue;
    const int32_t r = b % steps;
    TNoteRec& note = CurNotes[b / steps];
    note.Velocity = static_cast<uint8_t>(v);
    note.Bend = r == 0 ? 0 : subStepBend * r;
  }
}

void ClassicAnalyser::SelectNotes() {
  TNoteRec found[kNoteEntries];
  std::memcpy(found, CurNotes, sizeof found);
  const int32_t bins = Bins(BinCount);
  int32_t count = 0;

  // The strict bound leaves the last bin's entry alone: with Semitones 0 the highest note is
  // never taken for an octave of a lower one.
  for (int32_t i = 0; i < bins; ++i) {
    if (CurNotes[i].Velocity == 0) continue;
    ++count;
    for (int32_t j = i + kOctaveEntries; j < bins - 1; j += kOctaveEntries) CurNotes[j] = {};
  }

  // The count is tested before each restoration, so the last one may bring it to
  // Polyphony + 1.
  for (int32_t i = 0; count <= Polyphony && i < bins; ++i) {
    if (found[i].Velocity != 0 && CurNotes[i].Velocity == 0) {
      ++count;
      CurNotes[i] = found[i];
    }
  }
}

}  // namespace kelvane
