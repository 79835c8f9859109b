/*
 * Scores an attack against a running mean of attack levels, then moves the mean towards it, so the
 * result depends on the order of calls.
 */
#include "analysis/harmonic/velocity.h"

#include <algorithm>
#include <cmath>

namespace kelvane {

VelocityEstimator::VelocityEstimator(const HarmonicTuning& tuning)
    : centre_(tuning.velocityCentre),
      perDb_(tuning.velocityPerDb),
      weight_(tuning.attackMeanWeight) {}

uint8_t VelocityEstimator::Attack(double attackDb) {
  // The first attack is its own mean and gets the centre velocity.
  if (!heard_) {
    meanDb_ = attackDb;
    heard_ = true;
  }
  const double velocity = centre_ + perDb_ * (attackDb - meanDb_);
  meanDb_ += weight_ * (attackDb - meanDb_);
  return static_cast<uint8_t>(std::clamp(std::lround(velocity), 1L, 127L));
}

}  // namespace kelvane
