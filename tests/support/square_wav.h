// A WAV file written byte by byte, for tests that need a header libsndfile would refuse to
// write: any rate at all, down to 1 Hz.
#pragma once

#include <cstdint>
#include <string>

namespace kelvane {

// 16-bit mono PCM at `rate`, followed by `dataBytes` of a square wave eight samples long at
// half of full scale.
void WriteSquareWav(const std::string& path, uint32_t rate, uint32_t dataBytes);

}  // namespace kelvane
