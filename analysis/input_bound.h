// What a sample far beyond full scale is taken as. Input beyond eight times full scale (18 dB
// past it) is no sound but a broken sample (a float file's garbage, a glitching driver): it is
// taken as a clipped sample would be, and NaN as silence. Left as it is, one such sample would
// hold a level reference (the analysis' or the meter's) up for seconds.
#pragma once

#include <cmath>

namespace kelvane {

inline constexpr float kInputBound = 8.0f;

inline float BoundedSample(float x) {
  if (std::abs(x) <= kInputBound) return x;
  return x > 0 ? 1.0f : x < 0 ? -1.0f : 0.0f;
}

}  // namespace kelvane
