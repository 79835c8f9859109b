// Synthetic plucked strings: the one string model the tests and the benchmarks play to the
// harmonic analysis, so that what the benchmarks measure is what the tests check.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kelvane::testing {

// One plucked string: partials of falling amplitude (a pluck near the bridge), each decaying
// faster the higher it is, slightly sharp as real strings are, damped at the end.
struct Pluck {
  double midi = 64;
  double start = 0.1;     // seconds
  double duration = 0.5;  // until damped
  double amplitude = 0.3;
  double bend = 0;       // semitones reached by the end of the glide
  double bendStart = 0;  // seconds after the start
  double bendDuration = 0.15;
};

inline std::vector<float> RenderPlucks(const std::vector<Pluck>& plucks, double rate,
                                       double seconds, double gainDb = 0) {
  std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
  const double gain = std::pow(10.0, gainDb / 20);
  for (const Pluck& p : plucks) {
    const double f0 = 440 * std::exp2((p.midi - 69) / 12);
    const double decay = 1.2 * std::sqrt(110 / f0);
    const std::size_t first = static_cast<std::size_t>(p.start * rate);
    const std::size_t last =
        std::min(out.size(), static_cast<std::size_t>((p.start + p.duration + 0.02) * rate));
    for (int h = 1; h <= 16; ++h) {
      const double stretch = std::sqrt(1 + 1e-4 * h * h);
      if (h * f0 * stretch > 0.45 * rate) break;
      const double a = p.amplitude * (std::abs(std::sin(M_PI * h * 0.18)) + 0.05) / h;
      const double tau = decay / (1 + 0.25 * (h - 1));
      double phase = 0.3 * h;
      for (std::size_t i = first; i < last; ++i) {
        const double t = static_cast<double>(i - first) / rate;
        double glide = 0;
        if (p.bend != 0 && t > p.bendStart) {
          glide = p.bend * std::min(1.0, (t - p.bendStart) / p.bendDuration);
        }
        phase += 2 * M_PI * h * f0 * stretch * std::exp2(glide / 12) / rate;
        double envelope = std::exp(-t / tau) * std::min(1.0, t / 0.002);
        if (t > p.duration) envelope *= std::max(0.0, 1 - (t - p.duration) / 0.02);
        out[i] += static_cast<float>(gain * a * envelope * std::sin(phase));
      }
    }
  }
  return out;
}

}  // namespace kelvane::testing
