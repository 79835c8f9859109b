// The range of every constant of HarmonicTuning, stated once. The constants size the analyser's
// buffers and set how much work a hop takes, so a tuning file is read against these ranges and
// the analyser refuses, when it is made, a tuning outside them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>

#include "analysis/harmonic/harmonic_tuning.h"

namespace kelvane {

struct TuningKey {
  const char* name;  // the field's own name
  std::variant<double HarmonicTuning::*, int HarmonicTuning::*> member;
  double low;
  double high;
  const char* unit;  // " s", " Hz", or empty for a ratio or a count
};

// Every field of HarmonicTuning, in the header's order.
std::span<const TuningKey> TuningKeys();

// "hopSeconds must be from 0.001 to 0.05 s"
std::string RangeText(const TuningKey& key);

// The key's value in `tuning`, as a double.
double KeyValue(const TuningKey& key, const HarmonicTuning& tuning);

// The first field outside its range, as RangeText says it with the value, or nothing.
std::optional<std::string> CheckTuning(const HarmonicTuning& tuning);

}  // namespace kelvane
