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

// The input behind the resampler's largest burst: it converts a filter block of 256 input
// samples at a time (the live recipe's smallest DFT), with some of the filter's length on top.
// At 1000 Hz that is 340 ms of output, at 8000 Hz 48 ms.
constexpr double kBurstInputSamples = 512;
// A loaded machine (a parallel build beside a run) holds a thread up this long now and then.
constexpr double kHeldUpSeconds = 0.3;

std::size_t StretchFor(const ClassicParams& params, double rate) {
  const double blockInput = params.SampleCount() * rate / params.SampleRate;
  return static_cast<std::size_t>(
      std::clamp(std::round(blockInput / kStretchesPerBlock), kFewestSamples, kMostSamples));
}

// Room for one burst of blocks, or for the blocks of a moment in which a busy machine holds
// the analysis up if that is more, and the block the analysis is still on.
std::size_t SlotsFor(const ClassicParams& params, double rate) {
  const double burst = kBurstInputSamples * params.SampleRate / rate;
  const double heldUp = kHeldUpSeconds * params.SampleRate;
  const double blocks = std::ceil(std::max(burst, heldUp) / std::max(params.SampleCount(), 1));
  return static_cast<std::size_t>(std::clamp(blocks, 1.0, 64.0)) + 1;
}

}  // namespace

ClassicCapture::ClassicCapture(BlockHandoff& handoff, const ClassicParams& params, double rate)
    : handoff_(handoff),
      front_(rate, params, LiveResampleRecipe(), *this),
      granularity_(StretchFor(params, rate)),
      blockBytes_(static_cast<std::size_t>(std::max(params.BufBytes, 0))),
      slots_(SlotsFor(params, rate)),
      waiting_(slots_ * blockBytes_) {}

void ClassicCapture::OnSamples(const float* samples, std::size_t count) {
  front_.Process(samples, count);
  HandOnWaiting();
}

void ClassicCapture::OnInputEnded() {
  front_.Flush();
  front_.PadLast();
  while (count_ > 0) {
    // Read before the flags: a change after the test ends the wait at once.
    const uint32_t seen = handoff_.changes.load(std::memory_order_acquire);
    if (!HandOnWaiting()) handoff_.changes.wait(seen, std::memory_order_acquire);
  }
}

void ClassicCapture::OnBlock(const uint8_t* block, int32_t bytes) {
  // What waits goes first: the blocks reach the analysis in their order.
  HandOnWaiting();
  if (count_ == 0 && AnalysisTakesNext()) {
    Announce(block, bytes);
    return;
  }
  if (count_ == slots_) AnnounceOldest();
  const std::size_t slot = (oldest_ + count_) % slots_;
  const auto size = std::min(static_cast<std::size_t>(std::max(bytes, 0)), blockBytes_);
  std::memcpy(waiting_.data() + slot * blockBytes_, block, size);
  ++count_;
}

bool ClassicCapture::AnalysisTakesNext() const {
  // Without a run nothing takes the blocks; the latest is what a start begins from.
  return !handoff_.Running.load() || handoff_.Analysed.load(std::memory_order_acquire);
}

bool ClassicCapture::HandOnWaiting() {
  if (count_ == 0 || !AnalysisTakesNext()) return false;
  AnnounceOldest();
  return true;
}

void ClassicCapture::AnnounceOldest() {
  Announce(waiting_.data() + oldest_ * blockBytes_, static_cast<int32_t>(blockBytes_));
  oldest_ = (oldest_ + 1) % slots_;
  --count_;
}

void ClassicCapture::Announce(const uint8_t* block, int32_t bytes) {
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
