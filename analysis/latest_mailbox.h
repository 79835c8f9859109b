// Hands the newest value of a plain struct from one thread to another without a lock: the
// writer never waits and never fails, the reader gets the latest value posted since it last
// looked, whole. Values posted in between are overwritten: what a display needs, not a queue.
//
// A triple buffer: the writer fills its own slot and swaps it with the middle one, the reader
// swaps its slot with the middle one when the middle holds something new.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <type_traits>

namespace kelvane {

template <class T>
class LatestMailbox {
  static_assert(std::is_trivially_copyable_v<T>, "copied between threads as plain memory");

 public:
  // Writer thread only.
  void Post(const T& value) {
    slots_[write_] = value;
    const uint8_t old =
        middle_.exchange(static_cast<uint8_t>(write_ | kFresh), std::memory_order_acq_rel);
    write_ = old & kIndex;
  }

  // Reader thread only: copies the newest value into `out` and answers true when there was
  // one posted since the last Take.
  bool Take(T* out) {
    if ((middle_.load(std::memory_order_acquire) & kFresh) == 0) return false;
    const uint8_t old = middle_.exchange(read_, std::memory_order_acq_rel);
    read_ = old & kIndex;
    *out = slots_[read_];
    return true;
  }

 private:
  static constexpr uint8_t kIndex = 3;
  static constexpr uint8_t kFresh = 4;

  std::array<T, 3> slots_{};
  uint8_t write_ = 0;               // the writer's slot
  std::atomic<uint8_t> middle_{1};  // the slot between them, with kFresh when it is new
  uint8_t read_ = 2;                // the reader's slot
};

}  // namespace kelvane
