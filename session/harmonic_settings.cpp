#include "session/harmonic_settings.h"

namespace kelvane {

HarmonicSettings AnalyserSettings(const Settings& settings, double sampleRate) {
  HarmonicSettings analyser;
  analyser.sampleRate = sampleRate;
  analyser.polyphony = settings.polyphony;
  analyser.octaveShift = settings.octaveShift;
  analyser.gateDb = settings.gateDbfs;
  return analyser;
}

}  // namespace kelvane
