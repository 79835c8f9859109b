#include "session/classic_capture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace kelvane {

namespace {

// Stretches of an eighth of a block keep a completed block waiting at most that long for its
// hand-on, and cost a wake-up per stretch, some every 6 ms at the usual block; the bounds keep
// tiny blocks from waking the thread per sample and huge ones from holding audio back.
constexpr double kStretchesPerBlock = 8;
constexpr double kFewestSamples = 16;
constexpr double kMostSamples = 1024;

std::size_t StretchFor(const ClassicParams& params, double rate) {
  const double blockInput = params.SampleCount() * rate / params.SampleRate;
  return static_cast<std::size_t>(
      std::clamp(std::round(blockInput / kStretchesPerBlock), kFewestSamples, kMostSamples));
}

}  // namespace

ClassicCapture::ClassicCapture(BlockHandoff& handoff, const ClassicParams& params, double rate)
    : handoff_(handoff),
      front_(rate, params, LiveResampleRecipe(), *this),
      granularity_(StretchFor(params, rate)) {}

void ClassicCapture::OnSamples(const float* samples, std::size_t count) {
  front_.Process(samples, count);
}

void ClassicCapture::OnInputEnded() {
  front_.Flush();
  front_.PadLast();
}

void ClassicCapture::OnBlock(const uint8_t* block, int32_t bytes) {
  {
    std::lock_guard<std::mutex> lock(handoff_.CritSect);
    const int32_t bufBytes = handoff_.Analyser ? handoff_.Analyser->BufBytes : 0;
    const int32_t n = std::min({bytes, bufBytes, handoff_.SampleBlockBytes});
    if (handoff_.SampleBlock != nullptr && n > 0) {
      std::memcpy(handoff_.SampleBlock.get(), block, static_cast<std::size_t>(n));
    }
  }
  handoff_.BlockCount.fetch_add(1);
  handoff_.SetAnalysed(false);
}

}  // namespace kelvane
