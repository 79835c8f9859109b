// The input's level as a meter shows it: the peak, falling back slowly so that a short peak
// can be read, and the RMS over about the last 300 ms, both in dBFS; and whether the input
// reached full scale lately.
#pragma once

#include <cstddef>

namespace kelvane {

// The level shown for silence, and the floor of every reading.
inline constexpr float kSilenceDb = -120.0f;
// A sample this close to full scale (-0.1 dBFS) counts as clipping: a converter that clips
// stops just short of 1.0.
inline constexpr float kClipLevel = 0.9886f;

struct InputLevel {
  float peakDb = kSilenceDb;
  float rmsDb = kSilenceDb;
  bool clipping = false;  // a sample reached kClipLevel within the last second
};

class InputLevelMeter {
 public:
  explicit InputLevelMeter(double sampleRate);

  // Never allocates or waits: may run per hop on the analysis' thread.
  void Add(const float* samples, std::size_t count);
  InputLevel Reading() const;

 private:
  double peakFallPerSample_;  // the peak's fall, as a factor per sample
  double rmsWeight_;          // the mean square's smoothing per sample
  double clipHoldSamples_;
  double peak_ = 0;
  double meanSquare_ = 0;
  double sinceClip_ = 1e18;
};

}  // namespace kelvane
