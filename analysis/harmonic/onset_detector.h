// Onsets from spectral flux: the rise of the compressed magnitudes over two hops, against the
// flux's running median (what the sounding notes' fluctuations make) and its running peak.
#pragma once

#include <cstddef>
#include <vector>

#include "analysis/harmonic/harmonic_tuning.h"

namespace kelvane {

class OnsetDetector {
 public:
  OnsetDetector(std::size_t bins, double binHz, double hopSeconds, const HarmonicTuning& tuning);

  // Takes the newest frame's magnitudes; returns whether it holds an onset.
  bool Detect(const float* magnitudes);

 private:
  std::size_t firstBin_;
  std::size_t lastBin_;
  float medianRatio_;
  float peakShare_;
  float peakDecay_;
  float peak_ = 0;
  std::vector<float> older_;  // compressed magnitudes two frames back
  std::vector<float> newer_;  // one frame back
  std::vector<float> history_;
  std::vector<float> scratch_;
  std::size_t historyAt_ = 0;
  std::size_t frames_ = 0;
};

}  // namespace kelvane
