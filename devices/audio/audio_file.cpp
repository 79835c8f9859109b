#include "devices/audio/audio_file.h"

#include <sndfile.h>

#include "devices/midi/output_file.h"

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
  // Through a temporary file and a rename, as every output: a full disk or a stop midway
  // leaves the older recording, not a cut one.
  OutputTarget target;
  if (auto refusal = CheckOutputPath(path, &target)) {
    *error = *refusal;
    return false;
  }
  PendingFile pending;
  if (!pending.Create(target, error)) return false;
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open_fd(pending.Descriptor(), SFM_WRITE, &info, SF_FALSE);
  if (file == nullptr) {
    *error = sf_strerror(nullptr);
    return false;
  }
  const auto count = static_cast<sf_count_t>(samples.size());
  const bool written = sf_writef_float(file, samples.data(), count) == count;
  if (!written) *error = sf_strerror(file);
  // The header's sizes are written on close; a failure there is a failed write too.
  const bool closed = sf_close(file) == 0;
  if (written && !closed) *error = "cannot write the file's header";
  return written && closed && pending.Finish(error) && pending.Commit(error);
}

}  // namespace kelvane
