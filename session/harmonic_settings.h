// The harmonic analyser's settings for a run at a given rate, from the run's settings.
#pragma once

#include "analysis/harmonic/harmonic_analyser.h"
#include "session/settings.h"

namespace kelvane {

// The analyser's settings for a stream at `sampleRate`.
HarmonicSettings AnalyserSettings(const Settings& settings, double sampleRate);

}  // namespace kelvane
