// The hand-off of captured blocks from the capture to the analysis thread.
//
// The capture copies a filled buffer into SampleBlock while holding CritSect, adds one to
// BlockCount, clears Analysed and wakes the analysis thread. The analysis thread converts
// SampleBlock under CritSect and sets Analysed when it is done with the block. Every change
// of Running or Analysed bumps `changes` so that the analysis thread can sleep on it
// instead of spinning.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kelvane {

struct BlockHandoff {
  std::mutex CritSect;
  std::unique_ptr<uint8_t[]> SampleBlock;  // BufBytes bytes; replaced only while capture is closed
  int32_t SampleBlockBytes = 0;
  std::atomic<bool> Analysed{true};
  std::atomic<bool> Running{false};
  std::atomic<uint32_t> changes{0};

  void Wake() {
    changes.fetch_add(1, std::memory_order_release);
    changes.notify_all();
  }
  void SetAnalysed(bool value) {
    Analysed.store(value, std::memory_order_release);
    Wake();
  }
  void SetRunning(bool value) {
    Running.store(value);
    Wake();
  }
};

}  // namespace kelvane
