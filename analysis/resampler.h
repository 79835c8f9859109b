// Rate conversion of a mono float stream with libsoxr, fed and drained in pieces of any size.
// The classic analysis converts a device's or a recording's rate to its own with it; the live
// capture and the offline converter choose the filter's recipe (ResampleRecipe).
#pragma once

#include <soxr.h>

#include <cstddef>

namespace kelvane {

// A soxr quality recipe (such as SOXR_HQ) and its runtime: threads and DFT sizes.
struct ResampleRecipe {
  unsigned long quality = SOXR_HQ;
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
};

// The offline converter's: soxr's high quality with its usual runtime. Its files have always
// been made with it, and they stay the same byte for byte.
inline ResampleRecipe OfflineResampleRecipe() {
  return {SOXR_HQ, soxr_runtime_spec(1)};
}

// The live capture's. Its 16-bit precision is more than samples of 8 or 16 bits can show, and
// its shorter filter costs less on a thread that wakes every few milliseconds with cold caches
// than the high quality an offline conversion can afford.
//
// soxr hands out what it converts a DFT block at a time; with its usual sizes an 8000 Hz input
// comes out in bursts of 108 ms at 42050 Hz, two blocks complete back to back and the
// analysis, which takes the latest, loses the first. Small DFTs keep the bursts under 48 ms
// from 8000 Hz up and shorten the delay (at 44100 Hz from 849 to 163 samples).
inline ResampleRecipe LiveResampleRecipe() {
  ResampleRecipe recipe{SOXR_MQ, soxr_runtime_spec(1)};
  recipe.runtime.log2_min_dft_size = 8;
  recipe.runtime.log2_large_dft_size = 10;
  return recipe;
}

class Resampler {
 public:
  // Check Ok() before use.
  Resampler(double fromRate, double toRate, const ResampleRecipe& recipe);
  ~Resampler();
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;

  bool Ok() const { return soxr_ != nullptr; }
  double FromRate() const { return from_; }
  double ToRate() const { return to_; }

  // Takes what it can of `in` (sets *used) and writes up to `outCapacity` samples, returning
  // how many. Called also without new input: the filter hands out output it finished from
  // earlier input only when asked.
  std::size_t Process(const float* in, std::size_t count, std::size_t* used, float* out,
                      std::size_t outCapacity);
  // After the last input: hands out what is still inside the filter; 0 once it is empty.
  std::size_t Flush(float* out, std::size_t outCapacity);
  // Output samples the filter holds back, in output samples.
  double Delay() const;

  // Output samples that `inputs` samples can give at most, for sizing an output buffer.
  std::size_t MaxOutput(std::size_t inputs) const;

 private:
  const double from_;
  const double to_;
  soxr_t soxr_ = nullptr;
};

}  // namespace kelvane
