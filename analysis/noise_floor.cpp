/*
 * Keeps the largest mean square among consecutive 50 ms stretches and turns it into a level and a
 * gate. Add gathers samples up to the wanted count; LoudestDbfs can be read at any point, and its
 * result is what GateAboveFloor expects.
 */
#include "analysis/noise_floor.h"

#include <algorithm>
#include <cmath>

namespace kelvane {

namespace {

constexpr double kStretchSeconds = 0.05;
constexpr double kLowestDbfs = -120;

}  // namespace

double GateAboveFloor(double floorDbfs) {
  if (!std::isfinite(floorDbfs)) return kLowestDbfs;
  // A floor of -57.3 gives -51.3, rounded up to -51.
  return std::clamp(std::ceil(floorDbfs + kGateAboveFloorDb), kLowestDbfs, 0.0);
}

NoiseFloor::NoiseFloor(double sampleRate, double seconds)
    : stretch_(std::max<std::size_t>(1, static_cast<std::size_t>(kStretchSeconds * sampleRate))),
      wanted_(static_cast<std::size_t>(seconds * sampleRate)) {}

void NoiseFloor::Add(const float* samples, std::size_t count) {
  for (std::size_t i = 0; i < count && heard_ < wanted_; ++i, ++heard_) {
    // One NaN would otherwise spoil the whole stretch's sum.
    const double s = std::isfinite(samples[i]) ? samples[i] : 0.0;
    sumSquares_ += s * s;
    if (++inStretch_ == stretch_) {
      loudestMeanSquare_ =
          std::max(loudestMeanSquare_, sumSquares_ / static_cast<double>(stretch_));
      sumSquares_ = 0;
      inStretch_ = 0;
    }
  }
}

double NoiseFloor::LoudestDbfs() const {
  double meanSquare = loudestMeanSquare_;
  // A last stretch cut short counts for what it holds.
  if (inStretch_ > 0) {
    meanSquare = std::max(meanSquare, sumSquares_ / static_cast<double>(inStretch_));
  }
  if (!(meanSquare > 0)) return kLowestDbfs;
  // Ten, not twenty, times the logarithm: a mean square is already a power.
  return std::max(kLowestDbfs, 10 * std::log10(meanSquare));
}

}  // namespace kelvane
