#include "devices/audio/audio_file.h"

#include <sndfile.h>

namespace kelvane {

bool CanReadAudio(const std::string& path, std::string* error) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    *error = sf_strerror(nullptr);
    return false;
  }
  sf_close(file);
  return true;
}

bool WriteMonoWav(const std::string& path, const std::vector<float>& samples, int rate,
                  std::string* error) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    *error = sf_strerror(nullptr);
    return false;
  }
  const auto count = static_cast<sf_count_t>(samples.size());
  const bool written = sf_writef_float(file, samples.data(), count) == count;
  if (!written) *error = sf_strerror(file);
  sf_close(file);
  return written;
}

}  // namespace kelvane
