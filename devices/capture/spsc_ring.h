// The path from an audio library's callback to the layer's consumer thread.
//
// The real-time rule: code that runs in the audio library's callback never allocates, locks,
// prints or waits. All it may do with captured audio is write it into an SpscRing (a few
// atomic loads and stores and a copy) and ring a Doorbell, which costs one atomic add and, only
// while the consumer sleeps, one futex wake. Everything else (resampling, conversion, the
// wave-in callback) happens on the consumer's side.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>

namespace kelvane {

// A lock-free ring between exactly one producer thread and one consumer thread. Its capacity is
// a power of two so that the free-running indices wrap with a mask. Each index is written by
// one side only: the producer publishes what it wrote with a release store of head_, the
// consumer what it freed with a release store of tail_; each side reads the other's index
// with acquire.
template <typename T>
class SpscRing {
 public:
  // Capacity is `minCapacity` rounded up to a power of two (at least 2).
  explicit SpscRing(std::size_t minCapacity)
      : capacity_(std::bit_ceil(std::max<std::size_t>(minCapacity, 2))),
        mask_(capacity_ - 1),
        items_(new T[capacity_]()) {}
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  std::size_t Capacity() const { return capacity_; }

  // Producer side. Writes as much of `data` as fits and answers how much that was; the rest is
  // the caller's to drop.
  std::size_t Write(const T* data, std::size_t count) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    const std::size_t n = std::min(count, capacity_ - (head - tail));
    const std::size_t at = head & mask_;
    const std::size_t first = std::min(n, capacity_ - at);
    std::copy_n(data, first, items_.get() + at);
    std::copy_n(data + first, n - first, items_.get());
    head_.store(head + n, std::memory_order_release);
    return n;
  }
  // One item; false, and nothing written, when the ring is full.
  bool Push(const T& item) {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head - tail_.load(std::memory_order_acquire) == capacity_) return false;
    items_[head & mask_] = item;
    head_.store(head + 1, std::memory_order_release);
    return true;
  }
  std::size_t Space() const {
    return capacity_ -
           (head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire));
  }

  // Consumer side. Peek copies up to `count` items starting `offset` items after the oldest
  // without taking them, so that a reader can go over overlapping stretches; Skip takes them.
  std::size_t Peek(T* data, std::size_t count, std::size_t offset = 0) const {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t available = head_.load(std::memory_order_acquire) - tail;
    if (offset >= available) return 0;
    const std::size_t n = std::min(count, available - offset);
    const std::size_t at = (tail + offset) & mask_;
    const std::size_t first = std::min(n, capacity_ - at);
    std::copy_n(items_.get() + at, first, data);
    std::copy_n(items_.get(), n - first, data + first);
    return n;
  }
  std::size_t Skip(std::size_t count) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t n = std::min(count, head_.load(std::memory_order_acquire) - tail);
    tail_.store(tail + n, std::memory_order_release);
    return n;
  }
  std::size_t Read(T* data, std::size_t count) { return Skip(Peek(data, count)); }
  std::size_t Available() const {
    return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_relaxed);
  }
  // Running totals since the ring was made, readable from any thread.
  std::size_t Consumed() const { return tail_.load(std::memory_order_acquire); }
  std::size_t Written() const { return head_.load(std::memory_order_acquire); }

 private:
  const std::size_t capacity_;
  const std::size_t mask_;
  const std::unique_ptr<T[]> items_;
  // Apart, so that the two sides do not share a cache line.
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
};

// Wakes a sleeping consumer. Ring() is safe in a real-time callback: an atomic add, and a futex
// wake only when somebody sleeps. Wait() sleeps until the bell has rung since the caller took
// `seen` from Seq(), or until the timeout; a ring between Seq() and Wait() is never missed.
//
// A hand-made futex rather than std::atomic::wait because the consumer needs a timeout (the
// layer notices a device that stopped delivering) and the standard wait has none.
class Doorbell {
 public:
  uint32_t Seq() const { return seq_.load(std::memory_order_acquire); }

  void Ring() {
    seq_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) != 0) Futex(FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
  }

  // A zero or negative timeout waits for as long as it takes.
  void Wait(uint32_t seen, std::chrono::nanoseconds timeout = std::chrono::nanoseconds::zero()) {
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    if (seq_.load(std::memory_order_seq_cst) == seen) {
      if (timeout > std::chrono::nanoseconds::zero()) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
        timespec relative{static_cast<time_t>(seconds.count()),
                          static_cast<long>((timeout - seconds).count())};
        Futex(FUTEX_WAIT_PRIVATE, seen, &relative);
      } else {
        Futex(FUTEX_WAIT_PRIVATE, seen, nullptr);
      }
    }
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
  }

 private:
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                std::atomic<uint32_t>::is_always_lock_free);

  void Futex(int op, uint32_t value, const timespec* timeout) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&seq_), op, value, timeout, nullptr, 0);
  }

  std::atomic<uint32_t> seq_{0};
  std::atomic<uint32_t> sleepers_{0};
};

}  // namespace kelvane
