// Velocities from attack levels: how much louder or softer an attack is than the player's recent
// ones, so that the same playing gives the same velocities at any input level.
#pragma once

#include <cstdint>

#include "analysis/harmonic/harmonic_tuning.h"

namespace kelvane {

class VelocityEstimator {
 public:
  explicit VelocityEstimator(const HarmonicTuning& tuning);

  // The velocity (1..127) of an attack at `attackDb`, which then joins the recent level.
  uint8_t Attack(double attackDb);

 private:
  double centre_;
  double perDb_;
  double weight_;
  double meanDb_ = 0;
  bool heard_ = false;
};

}  // namespace kelvane
