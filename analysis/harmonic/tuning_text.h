// The tuning as text, one "name = value" a line, so that a sweep over the analysis' constants
// needs no rebuild (kelvane-convert --tuning FILE). Names are the fields' own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "analysis/harmonic/harmonic_tuning.h"

namespace kelvane {

// Sets the fields `text` names and leaves the others as they are. Blank lines and lines that
// start with '#' are skipped. On a line that is no field's value returns a one-line reason
// that gives its number, and leaves `tuning` as it was.
std::optional<std::string> ReadTuningText(std::string_view text, HarmonicTuning* tuning);

// Every field, a line each, as ReadTuningText reads it back.
std::string TuningText(const HarmonicTuning& tuning);

}  // namespace kelvane
