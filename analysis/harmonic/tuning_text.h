// The tuning as text, one "name = value" a line, so that a sweep over the analysis' constants
// needs no rebuild (kelvane-convert --tuning FILE). Names are the fields' own; every value is
// held to its range (analysis/harmonic/tuning_ranges.h) before it is taken.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "analysis/harmonic/harmonic_tuning.h"

namespace kelvane {

// What a tuning file sets: the analysis' constants, and the note detector's switch when the
// file names it (noteDetector = true|false; the command line's --detector wins over it).
struct TuningFile {
  HarmonicTuning tuning;
  std::optional<bool> noteDetector;
};

// Sets the fields `text` names and leaves the others as they are. Blank lines and lines that
// start with '#' are skipped. On a line that is no field's value, or a value outside its field's
// range, returns a one-line reason that gives its number and at most a short, printable excerpt
// of what the line says, and leaves `file` as it was.
std::optional<std::string> ReadTuningText(std::string_view text, TuningFile* file);

// Every field, a line each, as ReadTuningText reads it back; noteDetector when it is set.
std::string TuningText(const TuningFile& file);

// At most `most` characters of `text` as a terminal may show them: bytes outside printable
// ASCII as \xNN, and "..." where it was cut.
std::string Excerpt(std::string_view text, std::size_t most = 40);

}  // namespace kelvane
