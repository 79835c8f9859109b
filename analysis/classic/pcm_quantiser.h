// Float samples (-1..1) to the PCM the analysis expects: 8-bit unsigned with 128 as the zero
// line, or 16-bit signed little-endian. The live capture and the offline converter both go
// through here so that a recording and a live run see the same bytes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kelvane {

// Rounds to nearest, ties to even, as every real-to-integer conversion of the program does.
// Out-of-range values clip; NaN becomes silence.
inline uint8_t ToPcm8(float x) {
  if (std::isnan(x)) return 128;
  const double v = std::nearbyint(128.0 * static_cast<double>(x)) + 128.0;
  return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
}

inline int16_t ToPcm16(float x) {
  if (std::isnan(x)) return 0;
  const double v = std::nearbyint(32768.0 * static_cast<double>(x));
  return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

// Writes `count` samples of `bytesPerSample` (1 or 2) bytes each into `out`.
inline void FloatsToPcm(const float* in, std::size_t count, int bytesPerSample, uint8_t* out) {
  if (bytesPerSample == 1) {
    for (std::size_t i = 0; i < count; ++i) out[i] = ToPcm8(in[i]);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const auto v = static_cast<uint16_t>(ToPcm16(in[i]));
    out[2 * i] = static_cast<uint8_t>(v & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
}

}  // namespace kelvane
