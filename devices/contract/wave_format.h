// The PCM format record the wave input layer is asked about.
#pragma once

#include <bit>
#include <cstdint>

namespace kelvane {

static_assert(std::endian::native == std::endian::little,
              "the format record is laid out little-endian, as the layer expects it");

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;

#pragma pack(push, 1)
struct WaveFormatEx {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormatEx) == 18);

// What the capture back-ends accept: mono PCM, 8 or 16 bits, 1 to 192000 samples per second,
// with a consistent block alignment.
inline constexpr uint32_t kMaxCaptureRate = 192000;
inline bool IsCaptureFormat(const WaveFormatEx& f) {
  if (f.wFormatTag != WAVE_FORMAT_PCM || f.nChannels != 1) return false;
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
  if (f.nBlockAlign != f.wBitsPerSample / 8) return false;
  return f.nSamplesPerSec >= 1 && f.nSamplesPerSec <= kMaxCaptureRate;
}

}  // namespace kelvane
