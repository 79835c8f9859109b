// Checking and writing recordings (reading them piece by piece: devices/audio/mono_reader.h).
#pragma once

#include <string>
#include <vector>

namespace kelvane {

// Whether libsndfile can read the file; if not, `error` says why.
bool CanReadAudio(const std::string& path, std::string* error);

// Writes `samples` as a 16-bit mono WAV file. On failure returns false and sets `error`.
bool WriteMonoWav(const std::string& path, const std::vector<float>& samples, int rate,
                  std::string* error);

}  // namespace kelvane
