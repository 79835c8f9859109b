// The harmonic analyser's settings for a run at a given rate, from the run's settings.
#pragma once

#include "analysis/harmonic/channel_voicing.h"
#include "analysis/harmonic/harmonic_analyser.h"
#include "session/settings.h"

namespace kelvane {

// The analyser's settings for a stream at `sampleRate`.
HarmonicSettings AnalyserSettings(const Settings& settings, double sampleRate);
// How the stream's notes go out as MIDI.
VoicingSettings VoicingFor(const Settings& settings);

}  // namespace kelvane
