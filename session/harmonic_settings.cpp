#include "session/harmonic_settings.h"

namespace kelvane {

HarmonicSettings AnalyserSettings(const Settings& settings, double sampleRate) {
  HarmonicSettings analyser;
  analyser.sampleRate = sampleRate;
  analyser.polyphony = settings.polyphony;
  analyser.octaveShift = settings.octaveShift;
  analyser.gate = settings.gate;
  analyser.noteDetector = settings.noteDetector;
  return analyser;
}

}  // namespace kelvane
