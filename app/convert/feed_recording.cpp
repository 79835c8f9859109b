#include "app/convert/feed_recording.h"

#include <cstdint>
#include <vector>

namespace kelvane {

namespace {

// Mono samples read at a time. The classic front stage sizes its resampler's output for
// pieces of this size; the converter's files were made with it.
constexpr std::size_t kChunk = 4096;

}  // namespace

bool FeedRecording(MonoReader& reader, Analyser& analyser, ConvertProgress& progress,
                   std::string* error) {
  std::vector<float> samples(kChunk);
  uint64_t total = 0;
  while (const std::size_t got = reader.Read(samples.data(), samples.size())) {
    analyser.Process(samples.data(), got);
    total += got;
    progress.Update(total);
  }
  analyser.Finish();
  if (!reader.Error().empty()) {
    progress.Abandon();
    *error = reader.Error();
    return false;
  }
  progress.Done();
  return true;
}

}  // namespace kelvane
