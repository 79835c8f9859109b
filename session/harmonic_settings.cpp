/*
 * Copies the fields of one Settings that the analyser and the channel voicing each need into their
 * own structs, checking none of them.
 */
#include "session/harmonic_settings.h"

namespace kelvane {

HarmonicSettings AnalyserSettings(const Settings& settings, double sampleRate) {
  HarmonicSettings analyser;
  // The rate is the caller's; fields not assigned here keep what HarmonicSettings starts them
  // with.
  analyser.sampleRate = sampleRate;
  analyser.polyphony = settings.polyphony;
  analyser.octaveShift = settings.octaveShift;
  analyser.gate = settings.gate;
  analyser.noteDetector = settings.noteDetector;
  return analyser;
}

VoicingSettings VoicingFor(const Settings& settings) {
  VoicingSettings voicing;
  voicing.channel = settings.midiChannel;
  voicing.transposeSemitones = settings.transposeSemitones;
  voicing.velocityCurve = settings.velocityCurve;
  voicing.fixedVelocity = settings.fixedVelocity;
  voicing.bendOneNote = settings.bendOneNote;
  return voicing;
}

}  // namespace kelvane
