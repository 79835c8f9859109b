/*
 * Gathers a recording from a MonoReader in chunks.
 */
#include "tests/support/whole_recording.h"

#include "devices/audio/mono_reader.h"

namespace kelvane {

std::optional<MonoAudio> ReadMonoAudio(const std::string& path, std::string* error) {
  MonoReader reader;
  if (!reader.Open(path, error)) return std::nullopt;
  MonoAudio audio;
  audio.rate = reader.Rate();
  float chunk[4096];
  // A zero ends the loop; Error is asked afterwards, so a failed read does not pass for a short
  // recording.
  while (std::size_t n = reader.Read(chunk, std::size(chunk))) {
    audio.samples.insert(audio.samples.end(), chunk, chunk + n);
  }
  if (!reader.Error().empty()) {
    *error = reader.Error();
    return std::nullopt;
  }
  return audio;
}

}  // namespace kelvane
