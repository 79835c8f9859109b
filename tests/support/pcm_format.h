// The format a wave input is asked for: mono PCM at `rate` with `bits` per sample.
#pragma once

#include <cstdint>

#include "devices/contract/wave_format.h"

namespace kelvane::testing {

inline WaveFormatEx Pcm(uint32_t rate, uint16_t bits) {
  WaveFormatEx f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<uint16_t>(bits / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * rate;
  return f;
}

}  // namespace kelvane::testing
