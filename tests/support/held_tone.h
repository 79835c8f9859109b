// A held tone with a guitar's falling partials (the h-th at 1/h), for tests that need a steady
// pitch the analysis and the tuner both read.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace kelvane::testing {

inline std::vector<float> HeldTone(double hz, double seconds, double gain, double rate = 48000) {
  std::vector<float> tone(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < tone.size(); ++i) {
    double v = 0;
    for (int h = 1; h <= 5; ++h) {
      v += std::sin(2 * std::numbers::pi * hz * h * static_cast<double>(i) / rate) / h;
    }
    tone[i] = static_cast<float>(gain * v);
  }
  return tone;
}

}  // namespace kelvane::testing
