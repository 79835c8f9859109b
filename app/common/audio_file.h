// Reading a recording for the offline converter: any format libsndfile reads, mixed to mono
// and brought to the analysis rate.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelvane {

struct MonoAudio {
  std::vector<float> samples;
  int rate = 0;
};

// Whether libsndfile can read the file; if not, `error` says why.
bool CanReadAudio(const std::string& path, std::string* error);

// On failure returns nothing and sets `error` to the reason.
std::optional<MonoAudio> ReadMonoAudio(const std::string& path, std::string* error);

// Writes `samples` as a 16-bit mono WAV file. On failure returns false and sets `error`.
bool WriteMonoWav(const std::string& path, const std::vector<float>& samples, int rate,
                  std::string* error);

// High-quality rate conversion; the samples pass unchanged when the rates agree.
std::vector<float> Resample(const std::vector<float>& samples, int fromRate, int toRate);

}  // namespace kelvane
