#include "devices/capture/spsc_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

namespace kelvane {
namespace {

TEST(SpscRing, CapacityIsAPowerOfTwoAtLeastTheOneAskedFor) {
  struct Case {
    std::size_t asked, capacity;
  };
  const Case cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 4}, {1000, 1024}, {1024, 1024}, {1025, 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    SpscRing<float> ring(c.asked);
    EXPECT_EQ(ring.Capacity(), c.capacity);
    EXPECT_EQ(ring.Space(), c.capacity);
    EXPECT_EQ(ring.Available(), 0u);
  }
}

TEST(SpscRing, KeepsOrderAcrossTheWrapAndRefusesWhatDoesNotFit) {
  SpscRing<int> ring(8);
  std::vector<int> in(20);
  std::iota(in.begin(), in.end(), 0);
  std::vector<int> out(20, -1);

  EXPECT_EQ(ring.Write(in.data(), 6), 6u);
  EXPECT_EQ(ring.Read(out.data(), 4), 4u);
  // Six more wrap around the end; only four of them fit behind the two still held.
  EXPECT_EQ(ring.Write(in.data() + 6, 10), 6u);
  EXPECT_EQ(ring.Space(), 0u);
  EXPECT_EQ(ring.Write(in.data() + 12, 1), 0u);
  EXPECT_EQ(ring.Available(), 8u);
  EXPECT_EQ(ring.Read(out.data() + 4, 20), 8u);
  EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + 12),
            std::vector<int>(in.begin(), in.begin() + 12));
  EXPECT_EQ(ring.Read(out.data(), 1), 0u);
  EXPECT_EQ(ring.Written(), 12u);
  EXPECT_EQ(ring.Consumed(), 12u);
}

// A reader of overlapping frames: each frame is peeked whole, then the ring advances by the hop.
TEST(SpscRing, HoldsSeveralFramesForOverlappingReads) {
  constexpr std::size_t kFrame = 8;
  constexpr std::size_t kHop = 3;
  SpscRing<int> ring(4 * kFrame);
  std::vector<int> in(3 * kFrame);
  std::iota(in.begin(), in.end(), 100);
  ASSERT_EQ(ring.Write(in.data(), in.size()), in.size());

  std::vector<int> frame(kFrame);
  for (std::size_t start = 0; start + kFrame <= in.size(); start += kHop) {
    SCOPED_TRACE(start);
    ASSERT_EQ(ring.Peek(frame.data(), kFrame), kFrame);
    EXPECT_EQ(frame, std::vector<int>(in.begin() + start, in.begin() + start + kFrame));
    EXPECT_EQ(ring.Skip(kHop), kHop);
  }
  // Peeking past what is there gives what there is, and nothing beyond.
  const std::size_t left = ring.Available();
  EXPECT_EQ(ring.Peek(frame.data(), kFrame, 1), left - 1);
  EXPECT_EQ(ring.Peek(frame.data(), kFrame, left), 0u);
  EXPECT_EQ(ring.Skip(100), left);
}

// One producer and one consumer on their own threads, in uneven pieces and with a small ring
// that keeps wrapping: every value arrives once, in order.
TEST(SpscRing, TwoThreadsPassEveryValueOnceInOrder) {
  constexpr uint32_t kCount = 1 << 20;
  SpscRing<uint32_t> ring(64);
  Doorbell written;
  Doorbell read;
  std::thread producer([&] {
    std::vector<uint32_t> piece(37);
    for (uint32_t next = 0; next < kCount;) {
      const std::size_t n = std::min<std::size_t>(1 + next % piece.size(), kCount - next);
      for (std::size_t i = 0; i < n; ++i) piece[i] = next + static_cast<uint32_t>(i);
      std::size_t done = 0;
      while (done < n) {
        const uint32_t seen = read.Seq();
        const std::size_t w = ring.Write(piece.data() + done, n - done);
        done += w;
        if (w > 0) written.Ring();
        if (done < n && w == 0) read.Wait(seen);
      }
      next += static_cast<uint32_t>(n);
    }
  });
  std::vector<uint32_t> piece(29);
  uint32_t expected = 0;
  bool inOrder = true;
  while (expected < kCount) {
    const uint32_t seen = written.Seq();
    const std::size_t n = ring.Read(piece.data(), piece.size());
    if (n == 0) {
      written.Wait(seen);
      continue;
    }
    read.Ring();
    for (std::size_t i = 0; i < n; ++i) inOrder = inOrder && piece[i] == expected++;
  }
  producer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(ring.Available(), 0u);
}

TEST(Doorbell, ARingBeforeTheWaitIsNotMissed) {
  Doorbell bell;
  const uint32_t seen = bell.Seq();
  bell.Ring();
  bell.Wait(seen);  // returns at once
  EXPECT_NE(bell.Seq(), seen);
}

TEST(Doorbell, WakesASleeperAndLetsATimeoutPass) {
  Doorbell bell;
  std::atomic<bool> woken{false};
  const uint32_t seen = bell.Seq();
  std::thread sleeper([&] {
    while (bell.Seq() == seen) bell.Wait(seen);
    woken = true;
  });
  bell.Ring();
  sleeper.join();
  EXPECT_TRUE(woken);
  // Nobody rings: the timeout ends the wait.
  bell.Wait(bell.Seq(), std::chrono::milliseconds(1));
}

}  // namespace
}  // namespace kelvane
