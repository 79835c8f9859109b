// Rate conversion of a mono float stream with libsoxr, fed and drained in pieces of any size.
// The live capture converts a device's rate to the analysis rate with it, and the offline
// converter a recording's rate; both take the same filter from here.
#pragma once

#include <soxr.h>

#include <cstddef>

namespace kelvane {

class Resampler {
 public:
  // `recipe`: a soxr quality recipe such as SOXR_HQ; `runtime`: soxr's threads and DFT sizes
  // (one thread and soxr's usual sizes unless said). Check Ok() before use.
  Resampler(double fromRate, double toRate, unsigned long recipe,
            const soxr_runtime_spec_t& runtime = soxr_runtime_spec(1));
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
