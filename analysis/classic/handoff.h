// The hand-off of captured blocks from the capture to the analysis thread.
//
// The capture copies a filled buffer into SampleBlock while holding CritSect, adds one to
// BlockCount, clears Analysed and wakes the analysis thread. The analysis thread converts
// SampleBlock under CritSect and sets Analysed when it is done with the block. Every change
// of Running or Analysed bumps `changes` so that the analysis thread can sleep on it
// instead of spinning.
//
// The hand-off also holds the analyser the settings made last: it is replaced only while no run
// is in progress and the analysis thread is idle, under CritSect.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "analysis/classic/classic_analyser.h"

namespace kelvane {

struct BlockHandoff {
  std::mutex CritSect;
  std::unique_ptr<uint8_t[]> SampleBlock;  // BufBytes bytes; replaced only while capture is closed
  int32_t SampleBlockBytes = 0;
  // Blocks announced since the analysis last took one: the capture adds, the analysis takes.
  std::atomic<int32_t> BlockCount{0};
  std::unique_ptr<ClassicAnalyser> Analyser;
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
