// What a window shows of a harmonic run, one snapshot per hop: the sounding notes, the tuner's
// reading, the input's level with the gate it is held against, and the analysis' delay. A plain
// struct, handed to the window thread through a LatestMailbox.
#pragma once

#include "analysis/harmonic/gate.h"
#include "analysis/harmonic/sounding_notes.h"
#include "analysis/harmonic/tuner.h"
#include "analysis/input_level.h"

namespace kelvane {

struct HeardState {
  SoundingNotes notes;
  TunerReading tuner;
  InputLevel level;
  Decibels gate = kDefaultGate;
  int octaveShift = 0;  // the notes' shift, which the display's range follows
  // From the end of a hop's audio to the end of its analysis: the hop's own length, which the
  // capture waits to fill, and the time the analysis took. Milliseconds.
  float delayMs = 0;
};

}  // namespace kelvane
