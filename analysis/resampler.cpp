/*
 * Wraps one soxr stream for mono floats: the constructor creates the handle, Process feeds and
 * drains it, and Flush empties it after the last input.
 */
#include "analysis/resampler.h"

#include <cmath>

namespace kelvane {

Resampler::Resampler(double fromRate, double toRate, const ResampleRecipe& recipe)
    : from_(fromRate), to_(toRate) {
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(recipe.quality, 0);
  soxr_ = soxr_create(fromRate, toRate, 1, &error, &io, &quality, &recipe.runtime);
  // Ok() looks only at the pointer, so a handle that came with an error is dropped here.
  if (error != nullptr && soxr_ != nullptr) {
    soxr_delete(soxr_);
    soxr_ = nullptr;
  }
}

Resampler::~Resampler() {
  if (soxr_ != nullptr) soxr_delete(soxr_);
}

std::size_t Resampler::Process(const float* in, std::size_t count, std::size_t* used, float* out,
                               std::size_t outCapacity) {
  std::size_t done = 0;
  *used = 0;
  soxr_process(soxr_, in, count, used, out, outCapacity, &done);
  return done;
}

std::size_t Resampler::Flush(float* out, std::size_t outCapacity) {
  std::size_t done = 0;
  // A null input tells soxr that the stream has ended; Process must not feed more afterwards.
  soxr_process(soxr_, nullptr, 0, nullptr, out, outCapacity, &done);
  return done;
}

double Resampler::Delay() const {
  return soxr_delay(soxr_);
}

std::size_t Resampler::MaxOutput(std::size_t inputs) const {
  // The 256 are headroom over the bare ratio: 441 inputs from 44100 to 42050 Hz give 420.5,
  // rounded up to 421, so 677.
  return static_cast<std::size_t>(std::ceil(static_cast<double>(inputs) * to_ / from_)) + 256;
}

}  // namespace kelvane
