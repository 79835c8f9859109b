// The one mixdown of interleaved frames to mono, for every reader of recordings, so that the
// live file input and the converter hand the analysis the same samples for the same file.
#pragma once

#include <cstddef>

namespace kelvane {

// mono[i] := the mean of frame i's `channels` samples, summed in double and rounded to float
// once. `frames` and `mono` may be the same array.
inline void MixToMono(const float* frames, std::size_t frameCount, int channels, float* mono) {
  const auto width = static_cast<std::size_t>(channels);
  for (std::size_t i = 0; i < frameCount; ++i) {
    double sum = 0.0;
    for (std::size_t c = 0; c < width; ++c) sum += frames[i * width + c];
    mono[i] = static_cast<float>(sum / channels);
  }
}

}  // namespace kelvane
