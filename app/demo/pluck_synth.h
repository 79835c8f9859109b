// A plucked-string synthesis (a tuned Karplus-Strong loop) that makes guitar-like test and
// demo recordings without shipping any audio.
#pragma once

#include <cstdint>
#include <vector>

namespace kelvane {

struct Pluck {
  double start;     // seconds
  double duration;  // seconds until the string is damped
  int note;         // MIDI note number
  double level;     // peak amplitude, 0..1
};

// Mono samples in -1..1 at `rate`, long enough for the last pluck to die away.
std::vector<float> RenderPlucks(const std::vector<Pluck>& plucks, int rate, uint32_t seed = 1);

// A short piece of strummed and picked chords, about 14 seconds.
std::vector<Pluck> DemoPiece();

}  // namespace kelvane
