/*
 * Reduces each frame to one flux value and compares it with thresholds drawn from the flux so far.
 * Detect keeps its state between calls: the square roots of two past frames, a ring of flux values
 * and a decaying peak. Frames must therefore come in order, one per hop.
 */
#include "analysis/harmonic/onset_detector.h"

#include <algorithm>
#include <cmath>

namespace kelvane {

OnsetDetector::OnsetDetector(std::size_t bins, double binHz, double hopSeconds,
                             const HarmonicTuning& tuning)
    : firstBin_(std::max<std::size_t>(1, static_cast<std::size_t>(tuning.lowestHz / binHz))),
      lastBin_(std::min(bins - 1, static_cast<std::size_t>(tuning.onsetHighestHz / binHz))),
      medianRatio_(static_cast<float>(tuning.onsetMedianRatio)),
      peakShare_(static_cast<float>(tuning.onsetPeakShare)),
      peakDecay_(
          static_cast<float>(std::pow(10.0, -tuning.levelDecayDbPerSecond * hopSeconds / 20))),
      older_(bins, 0),
      newer_(bins, 0),
      history_(std::max<std::size_t>(3, static_cast<std::size_t>(
                                            std::lround(tuning.onsetMedianSeconds / hopSeconds))),
               0),
      scratch_(history_.size(), 0) {}

bool OnsetDetector::Detect(const float* magnitudes) {
  // Square roots keep the flux proportional to the level, so its ratios do not depend on it,
  // while soft high partials still count next to the loud low ones.
  float flux = 0;
  for (std::size_t k = firstBin_; k <= lastBin_; ++k) {
    const float c = std::sqrt(magnitudes[k]);
    flux += std::max(0.0f, c - older_[k]);
    older_[k] = newer_[k];
    newer_[k] = c;
  }
  // The median is taken before this frame's flux is stored, so an onset cannot raise it; the copy
  // keeps nth_element from reordering the ring.
  std::copy(history_.begin(), history_.end(), scratch_.begin());
  const std::size_t middle = scratch_.size() / 2;
  std::nth_element(scratch_.begin(), scratch_.begin() + middle, scratch_.end());
  const float median = scratch_[middle];
  history_[historyAt_] = flux;
  historyAt_ = (historyAt_ + 1) % history_.size();
  peak_ = std::max(peak_ * peakDecay_, flux);
  ++frames_;
  const float threshold = std::max(medianRatio_ * median, peakShare_ * peak_);
  // The first two frames are compared with zeros, which makes their whole spectrum look like a
  // rise.
  return frames_ > 2 && flux > threshold;
}

}  // namespace kelvane
