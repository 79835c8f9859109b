// The note detector's network, one hop at a time: the features stacked at each pitch's
// harmonics with their change since the previous hop, a layer that also sees the neighbouring
// pitches and those an octave or two below, four causal dilated layers along time (each pitch
// on its own, weights shared), and an onset and a sounding probability per pitch. Every layer
// is written channel by channel over all pitches at once: a channel's sum over its inputs stays
// in registers, 4 pitches to a vector, and each pitch adds its terms in the same order as the
// model's reference loop, so the results do not depend on the vector width. All memory is taken
// at construction.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <vector>

#include "analysis/harmonic/detector/detector_features.h"
#include "analysis/harmonic/detector/detector_weights.h"

namespace kelvane {

class DetectorNetwork {
 public:
  DetectorNetwork();

  // `features`: 2 x kDetectorGridBins values of the newest hop.
  void Step(const float* features);
  // kNotes probabilities each, from MIDI 40 up.
  const float* Onset() const { return onset_.data(); }
  const float* Sounding() const { return sounding_.data(); }

 private:
  static constexpr int kNotes = detector_weights::kNotes;
  static constexpr int kChannels = detector_weights::kChannels;
  static constexpr int kInputs = detector_weights::kInputs;
  static constexpr int kStacked = detector_weights::kStacked;
  // A channel's pitches, rounded up to whole vectors of 4; the lanes past the last pitch carry
  // values no pitch reads.
  static constexpr int kLanes = (kNotes + 3) / 4 * 4;
  // A stacked row: the lanes with zeros before them and after, as far as the input layer reaches
  // below and above a pitch, so that its other pitches are plain offsets. Pitch p is at column
  // p + kBelow.
  static constexpr int kBelow = -*std::min_element(std::begin(detector_weights::kNeighbours),
                                                   std::end(detector_weights::kNeighbours));
  static constexpr int kAbove = *std::max_element(std::begin(detector_weights::kNeighbours),
                                                  std::end(detector_weights::kNeighbours));
  static constexpr int kPadded = kBelow + kLanes + kAbove;
  using Plane = std::array<float, kChannels * kLanes>;  // [channel][lane]

  std::array<int, kDetectorHarmonics> harmonicOffsets_{};
  // [input][padded pitch]: the stacked values, then their change since the previous hop.
  std::array<float, kInputs * kPadded> stacked_{};
  std::array<float, kStacked * kPadded> previous_{};
  // Each temporal layer's inputs over its last 2d + 1 hops.
  std::array<std::vector<Plane>, detector_weights::kLayers> history_;
  uint64_t hop_ = 0;
  Plane x_{};
  std::array<float, kNotes> onset_{};
  std::array<float, kNotes> sounding_{};
};

}  // namespace kelvane
