// A whole recording in memory, for tests that compare what the live path and the converter
// make of the same audio.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvane {

struct MonoAudio {
  std::vector<float> samples;
  int rate = 0;
};

// Mixed to mono at the file's own rate. On failure returns nothing and sets `error`.
std::optional<MonoAudio> ReadMonoAudio(const std::string& path, std::string* error);

}  // namespace kelvane
