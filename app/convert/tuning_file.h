// kelvane-convert --tuning FILE, read as any input from outside: a regular file of a few
// hundred bytes (kMaxTuningBytes at most), text only, every value within its range. Nothing
// here waits: a FIFO or a device is refused without being read, so a signal is never held up.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

#include "analysis/harmonic/tuning_text.h"

namespace kelvane {

inline constexpr std::size_t kMaxTuningBytes = 64 * 1024;

// Reads the file at `path` into `file`. On refusal returns one line that starts with the path
// and shows at most a short excerpt of the file, and leaves `file` as it was. `stop`, when
// given and set, ends the reading early, refused.
std::optional<std::string> ReadTuningFile(const std::string& path, TuningFile* file,
                                          const std::atomic<bool>* stop = nullptr);

}  // namespace kelvane
