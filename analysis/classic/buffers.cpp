/*
 * Fixed-size buffers come from one aligned allocator and go back through one release helper, which
 * nulls the caller's pointer so that a second release does nothing.
 */
#include "analysis/classic/buffers.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "analysis/classic/params.h"

namespace kelvane {

namespace {

// 64-byte alignment lets the correlation use aligned vector loads.
template <typename T>
T* AllocAligned(std::size_t count) {
  // Rounds up to whole 64-byte units, since aligned_alloc wants a size that is a multiple of the
  // alignment: 10 floats, 40 bytes, take 64.
  std::size_t bytes = (count * sizeof(T) + 63) / 64 * 64;
  return static_cast<T*>(std::aligned_alloc(64, bytes));
}

template <typename T>
bool FreeAligned(T*& p) {
  if (p == nullptr) return false;
  std::free(p);
  p = nullptr;
  return true;
}

}  // namespace

bool FreeSamples(float*& samples) {
  return FreeAligned(samples);
}
bool FreeSpecBuf(float*& sums) {
  return FreeAligned(sums);
}
bool FreeMagnitudes(uint16_t*& magnitudes) {
  return FreeAligned(magnitudes);
}

float* AllocSamples() {
  return AllocAligned<float>(kMaxSamples);
}
float* AllocSpecBuf() {
  return AllocAligned<float>(2 * kSpecHalf);
}

uint16_t* AllocMagnitudes() {
  uint16_t* m = AllocAligned<uint16_t>(kMaxBins);
  if (m != nullptr) std::memset(m, 0, kMaxBins * sizeof(uint16_t));
  return m;
}

}  // namespace kelvane
