// The magnitude spectrum of the newest samples under a Hann window, by a real FFT planned once.
// The window may lean towards the newest samples (its time axis warped by a power), which
// answers sooner to a new note at little cost in resolution.
// Magnitudes are scaled so that a sinusoid of amplitude a shows a peak of about a, whatever the
// window length or sample rate.
#pragma once

#include <cstddef>

namespace kelvane {

class FrameSpectrum {
 public:
  // `lean` 1 is the plain Hann window; above 1 its top moves to 0.5^(1/lean) of its length.
  FrameSpectrum(std::size_t windowLength, double sampleRate, double lean = 1);
  ~FrameSpectrum();
  FrameSpectrum(const FrameSpectrum&) = delete;
  FrameSpectrum& operator=(const FrameSpectrum&) = delete;

  // `newest` points at the newest sample of a ring of `ringSize` samples, oldest at
  // newest + 1 (mod ringSize); the window covers the windowLength newest ones.
  void Analyse(const float* ring, std::size_t ringSize, std::size_t newest);

  const float* Magnitudes() const { return magnitudes_; }
  std::size_t Bins() const { return bins_; }
  double BinHz() const { return binHz_; }
  std::size_t WindowLength() const { return windowLength_; }

 private:
  std::size_t windowLength_;
  std::size_t fftSize_;
  std::size_t bins_;
  double binHz_;
  float* window_;
  float* input_;
  void* output_;
  float* magnitudes_;
  void* plan_;
};

// The smallest length >= n whose only prime factors are 2, 3 and 5, which FFTW transforms fast.
std::size_t SmoothFftSize(std::size_t n);

}  // namespace kelvane
