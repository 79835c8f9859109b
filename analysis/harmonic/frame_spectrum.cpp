#include "analysis/harmonic/frame_spectrum.h"

#include <fftw3.h>

#include <cmath>
#include <mutex>
#include <new>

namespace kelvane {
namespace {

// FFTW's planner keeps process-wide tables and is not thread-safe (executing a plan is), so
// every analyser in the process makes and destroys its plans under this one lock.
std::mutex& PlannerMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::size_t SmoothFftSize(std::size_t n) {
  for (std::size_t m = n < 2 ? 2 : n;; ++m) {
    std::size_t r = m;
    for (std::size_t p : {2, 3, 5}) {
      while (r % p == 0) r /= p;
    }
    if (r == 1) return m;
  }
}

FrameSpectrum::FrameSpectrum(std::size_t windowLength, double sampleRate, double lean)
    : windowLength_(windowLength),
      fftSize_(SmoothFftSize(windowLength)),
      bins_(fftSize_ / 2 + 1),
      binHz_(sampleRate / static_cast<double>(fftSize_)) {
  window_ = fftwf_alloc_real(windowLength_);
  input_ = fftwf_alloc_real(fftSize_);
  output_ = fftwf_alloc_complex(bins_);
  magnitudes_ = fftwf_alloc_real(bins_);
  if (!window_ || !input_ || !output_ || !magnitudes_) throw std::bad_alloc();
  double sum = 0;
  for (std::size_t i = 0; i < windowLength_; ++i) {
    const double x = std::pow((i + 0.5) / windowLength_, lean);
    const double w = 0.5 - 0.5 * std::cos(2 * M_PI * x);
    window_[i] = static_cast<float>(w);
    sum += w;
  }
  // A sinusoid's peak is amplitude * sum / 2; scaling the window instead of every bin.
  for (std::size_t i = 0; i < windowLength_; ++i)
    window_[i] = static_cast<float>(window_[i] * 2 / sum);
  // Touched now, so that the first hops do not take the page faults.
  for (std::size_t i = 0; i < fftSize_; ++i) input_[i] = 0;
  for (std::size_t k = 0; k < bins_; ++k) {
    magnitudes_[k] = 0;
    static_cast<fftwf_complex*>(output_)[k][0] = 0;
    static_cast<fftwf_complex*>(output_)[k][1] = 0;
  }
  std::lock_guard<std::mutex> lock(PlannerMutex());
  plan_ = fftwf_plan_dft_r2c_1d(static_cast<int>(fftSize_), input_,
                                static_cast<fftwf_complex*>(output_), FFTW_ESTIMATE);
  if (!plan_) throw std::bad_alloc();
}

FrameSpectrum::~FrameSpectrum() {
  {
    std::lock_guard<std::mutex> lock(PlannerMutex());
    fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
  }
  fftwf_free(window_);
  fftwf_free(input_);
  fftwf_free(output_);
  fftwf_free(magnitudes_);
}

void FrameSpectrum::Analyse(const float* ring, std::size_t ringSize, std::size_t newest) {
  std::size_t at = (newest + ringSize + 1 - windowLength_) % ringSize;
  for (std::size_t i = 0; i < windowLength_; ++i) {
    input_[i] = ring[at] * window_[i];
    if (++at == ringSize) at = 0;
  }
  fftwf_execute(static_cast<fftwf_plan>(plan_));
  const auto* out = static_cast<const fftwf_complex*>(output_);
  for (std::size_t k = 0; k < bins_; ++k) {
    magnitudes_[k] = std::sqrt(out[k][0] * out[k][0] + out[k][1] * out[k][1]);
  }
}

}  // namespace kelvane
