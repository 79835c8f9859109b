// The noise floor of a quiet input, for a gate set just above it: the loudest RMS over short
// stretches of a given length of audio, so that a hum or a hiss that swells now and then is
// below the gate too, and a gate a few dB above it.
//
// Fixed memory, no waiting: it runs on the capture's thread.
#pragma once

#include <cstddef>

namespace kelvane {

// How long a noise floor is listened to, and how far above it the gate is set.
inline constexpr double kNoiseFloorSeconds = 2.0;
inline constexpr double kGateAboveFloorDb = 6.0;

// The gate for a noise floor: kGateAboveFloorDb above it, up to the next whole dB, within the
// gate's range -120..0 dBFS.
double GateAboveFloor(double floorDbfs);

class NoiseFloor {
 public:
  NoiseFloor(double sampleRate, double seconds = kNoiseFloorSeconds);

  // Takes samples until `seconds` of them have come; the rest are left alone.
  void Add(const float* samples, std::size_t count);
  bool Done() const { return heard_ >= wanted_; }
  // The loudest RMS over the stretches heard, in dBFS (-120 for silence).
  double LoudestDbfs() const;

 private:
  std::size_t stretch_;  // samples per RMS, some 50 ms
  std::size_t wanted_;
  std::size_t heard_ = 0;
  std::size_t inStretch_ = 0;
  double sumSquares_ = 0;
  double loudestMeanSquare_ = 0;
};

}  // namespace kelvane
