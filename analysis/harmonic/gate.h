// The gate: the input level below which no note starts, as one typed value with its unit, one
// default and one range, from the command line and the settings file to the analysis and the
// level meter's mark.
#pragma once

#include <cmath>

namespace kelvane {

// A level in decibels relative to full scale.
struct Decibels {
  double value = 0;

  constexpr Decibels operator-() const { return Decibels{-value}; }
  constexpr bool operator==(const Decibels&) const = default;
  // The amplitude it stands for, full scale being 1.
  double Amplitude() const { return std::pow(10.0, value / 20); }
};

constexpr Decibels operator""_dB(unsigned long long value) {
  return Decibels{static_cast<double>(value)};
}
constexpr Decibels operator""_dB(long double value) {
  return Decibels{static_cast<double>(value)};
}

// Low enough for a quiet guitar: played 40 dB down, its soft notes peak near -65 dBFS. Hum and
// an interface's own noise stay below it or start no note of their own.
inline constexpr Decibels kDefaultGate = -70_dB;
inline constexpr Decibels kLowestGate = -120_dB;
inline constexpr Decibels kHighestGate = 0_dB;

// Written so that a level that is not a number is outside too.
constexpr bool InGateRange(Decibels gate) {
  return gate.value >= kLowestGate.value && gate.value <= kHighestGate.value;
}

}  // namespace kelvane
