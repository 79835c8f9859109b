// The PCM format record and the capture buffer header handed to the wave input layer.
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

inline constexpr uint32_t WHDR_DONE = 0x01;
inline constexpr uint32_t WHDR_PREPARED = 0x02;
inline constexpr uint32_t WHDR_INQUEUE = 0x10;

// What the capture back-ends accept: mono PCM, 8 or 16 bits, 1 to 192000 samples per second,
// with a consistent block alignment.
inline constexpr uint32_t kMaxCaptureRate = 192000;
inline bool IsCaptureFormat(const WaveFormatEx& f) {
  if (f.wFormatTag != WAVE_FORMAT_PCM || f.nChannels != 1) return false;
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
  if (f.nBlockAlign != f.wBitsPerSample / 8) return false;
  return f.nSamplesPerSec >= 1 && f.nSamplesPerSec <= kMaxCaptureRate;
}

struct WaveHeader {
  uint8_t* lpData = nullptr;
  uint32_t dwBufferLength = 0;
  uint32_t dwBytesRecorded = 0;
  uintptr_t dwUser = 0;
  uint32_t dwFlags = 0;
  uint32_t dwLoops = 0;
};

}  // namespace kelvane
