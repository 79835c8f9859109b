#include "analysis/input_level.h"

#include <algorithm>
#include <cmath>

#include "analysis/input_bound.h"

namespace kelvane {

namespace {

// A meter's usual ballistics: the peak falls 20 dB a second, the RMS averages 300 ms.
constexpr double kPeakFallDbPerSecond = 20;
constexpr double kRmsSeconds = 0.3;
constexpr double kClipHoldSeconds = 1.0;

float ToDb(double amplitude) {
  if (!(amplitude > 0)) return kSilenceDb;
  return std::max(static_cast<float>(20.0 * std::log10(amplitude)), kSilenceDb);
}

}  // namespace

InputLevelMeter::InputLevelMeter(double sampleRate)
    : peakFallPerSample_(std::pow(10.0, -kPeakFallDbPerSecond / 20.0 / sampleRate)),
      rmsWeight_(1.0 - std::exp(-1.0 / (kRmsSeconds * sampleRate))),
      clipHoldSamples_(kClipHoldSeconds * sampleRate) {}

void InputLevelMeter::Add(const float* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // Bounded as the analysis bounds its input, so a broken sample shows as the clip the
    // analysis takes it for, not as seconds of a full-scale bar.
    const double x = BoundedSample(samples[i]);
    const double size = std::abs(x);
    peak_ = std::max(peak_ * peakFallPerSample_, size);
    meanSquare_ += rmsWeight_ * (x * x - meanSquare_);
    sinceClip_ = size >= kClipLevel ? 0 : sinceClip_ + 1;
  }
}

InputLevel InputLevelMeter::Reading() const {
  InputLevel level;
  level.peakDb = ToDb(peak_);
  level.rmsDb = ToDb(std::sqrt(std::max(meanSquare_, 0.0)));
  level.clipping = sinceClip_ <= clipHoldSamples_;
  return level;
}

}  // namespace kelvane
