// What the MIDI output's thread sent last, for a window to show: how many messages went out and
// the latest of them. Written by one thread, read by any, without a lock: the writer never
// waits for a reader, and a reader that looks while a slot is being reused skips that slot.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kelvane {

class SentLog {
 public:
  // The messages kept; a reader asks for at most this many.
  static constexpr std::size_t kKept = 16;

  // The sending thread alone.
  void Add(uint32_t message) {
    const uint64_t n = count_.load(std::memory_order_relaxed);
    // The slot carries the low half of its message's number, so that a reader can tell a
    // slot written again since it read the count.
    slots_[n % kKept].store((n << 32) | message, std::memory_order_release);
    count_.store(n + 1, std::memory_order_release);
  }

  // Any thread: messages sent since the log was made.
  uint64_t Count() const { return count_.load(std::memory_order_acquire); }

  // Any thread: up to `max` of the latest messages, oldest first, into `out`; how many.
  std::size_t Latest(uint32_t* out, std::size_t max) const {
    const uint64_t count = Count();
    const uint64_t wanted = max < kKept ? max : kKept;
    const uint64_t first = count > wanted ? count - wanted : 0;
    std::size_t taken = 0;
    for (uint64_t n = first; n < count; ++n) {
      const uint64_t slot = slots_[n % kKept].load(std::memory_order_acquire);
      if ((slot >> 32) != (n & 0xFFFFFFFFu)) continue;  // overwritten by a later message
      out[taken++] = static_cast<uint32_t>(slot);
    }
    return taken;
  }

 private:
  std::array<std::atomic<uint64_t>, kKept> slots_{};
  std::atomic<uint64_t> count_{0};
};

// Whatever else takes every message the output sent, such as a take being recorded. Called on
// the sending thread, right after the message went out.
class SentTap {
 public:
  virtual ~SentTap() = default;
  virtual void OnSent(uint32_t message, std::chrono::steady_clock::time_point when) = 0;
};

}  // namespace kelvane
