// The note detector's input: every hop two Hann windows end at the newest sample, a long one
// that parts low partials and a short one that answers fast; each magnitude spectrum is read on
// a grid of 3 bins per semitone and divided by a running maximum of both that falls 4 dB a
// second, on a log scale from -80 dB (0) to 0 dB (1), so the features do not hang on the level.
// training/features.py computes the same numbers; the detector's test holds the two together.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "analysis/harmonic/frame_spectrum.h"

namespace kelvane {

inline constexpr double kDetectorLongSeconds = 4096.0 / 44100;
inline constexpr double kDetectorShortSeconds = 1024.0 / 44100;
inline constexpr int kDetectorHarmonics = 8;
// Grid bin k sits at MIDI 40 + (k - 1) / 3: one bin below E2 up to one bin above the eighth
// harmonic of E6.
inline constexpr int kDetectorGridBins = 3 * 48 + 3 * 36 + 3;

// Reads one window's magnitudes on the log grid: the value interpolated at the bin's centre, or
// the largest FFT bin within its third of a semitone where FFT bins lie closer than that.
class LogGridReader {
 public:
  LogGridReader(std::size_t fftSize, double sampleRate);
  void Read(const float* magnitudes, float* grid) const;

 private:
  struct Bin {
    int below = 0;
    float fraction = 0;
    int first = 0;
    int last = -1;
  };
  std::array<Bin, kDetectorGridBins> bins_{};
};

class DetectorFeatures {
 public:
  DetectorFeatures(double sampleRate, std::size_t hopSamples);

  // Samples of history the windows need.
  std::size_t WindowLength() const;
  // `newest` indexes the newest sample of a ring of `ringSize` >= WindowLength() samples.
  void Analyse(const float* ring, std::size_t ringSize, std::size_t newest);
  // 2 x kDetectorGridBins values in 0..1: the long window's grid, then the short one's.
  const float* Values() const { return values_.data(); }

 private:
  FrameSpectrum long_;
  FrameSpectrum short_;
  LogGridReader longGrid_;
  LogGridReader shortGrid_;
  float decay_;
  float running_ = 0;
  std::array<float, 2 * kDetectorGridBins> values_{};
};

}  // namespace kelvane
