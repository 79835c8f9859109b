// The harmonic mode's settings as numbers: read once from the dialog's texts when the settings
// are applied, then handed to the run as they are.
#pragma once

#include <optional>
#include <string>

#include "analysis/harmonic/harmonic_analyser.h"

namespace kelvane {

struct SettingsInput;

inline constexpr int kHarmonicAnalysisIndex = 1;
inline constexpr int kMaxHarmonicPolyphony = 15;  // one MPE member channel per note
inline constexpr double kLowestGateDb = -120;

struct HarmonicChoice {
  int polyphony = 6;
  int octaveShift = 0;
  int channel = 1;  // 1..16, or kMpeChannel
  double gateDb = -60;
};

// Fills `choice` from `in`. A polyphony or octave shift that is no whole number throws
// ConversionError, as in the classic mode; a value out of range is answered with the text
// that tells the user why, and `choice` is left as it was.
std::optional<std::string> ReadHarmonicChoice(const SettingsInput& in, HarmonicChoice* choice);

// The analyser's settings for a stream at `sampleRate`.
HarmonicSettings AnalyserSettings(const HarmonicChoice& choice, double sampleRate);

}  // namespace kelvane
