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
  // From a pluck to its Note On, as a player feels it, in milliseconds: the audio device's
  // buffer, which the pluck's sample waits in until the device hands the buffer on; the
  // analysis' decision, from the pluck's audio to the hop in which a note starts; and the time
  // the analysis takes per hop. delayMs is their sum.
  float delayMs = 0;
  float bufferMs = 0;
  float decisionMs = 0;
  float analysisMs = 0;
};

// The analysis' decision delay: from a pluck to the hop whose analysis starts its note, in the
// analysis' own time (the hop it waits to fill included), median over the rendered and recorded
// guitar pieces scripts/eval.sh scores.
inline constexpr float kDecisionMs = 34;

}  // namespace kelvane
