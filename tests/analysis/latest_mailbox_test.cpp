// The mailbox between the analysis and the window: the reader gets whole values, the newest
// one, each at most once, while the writer posts as fast as it can and never waits.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include "analysis/latest_mailbox.h"

namespace kelvane {
namespace {

// Big enough that a torn copy would show: every field holds the same serial number.
struct Snapshot {
  std::array<uint64_t, 32> fields{};
};

TEST(LatestMailbox, TakesOnlyWhatIsNew) {
  LatestMailbox<Snapshot> box;
  Snapshot out;
  EXPECT_FALSE(box.Take(&out));
  Snapshot first;
  first.fields.fill(1);
  Snapshot second;
  second.fields.fill(2);
  box.Post(first);
  box.Post(second);
  ASSERT_TRUE(box.Take(&out));
  EXPECT_EQ(out.fields[0], 2u) << "the newest, not the first";
  EXPECT_FALSE(box.Take(&out)) << "each value once";
  box.Post(first);
  ASSERT_TRUE(box.Take(&out));
  EXPECT_EQ(out.fields[31], 1u);
}

TEST(LatestMailbox, AReaderOnAnotherThreadSeesWholeValuesInOrder) {
  LatestMailbox<Snapshot> box;
  constexpr uint64_t kPosts = 200000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    Snapshot s;
    for (uint64_t n = 1; n <= kPosts; ++n) {
      s.fields.fill(n);
      box.Post(s);
    }
    done.store(true);
  });
  uint64_t last = 0;
  uint64_t taken = 0;
  Snapshot out;
  for (;;) {
    const bool finished = done.load();
    while (box.Take(&out)) {
      for (uint64_t field : out.fields) ASSERT_EQ(field, out.fields[0]) << "a torn value";
      ASSERT_GT(out.fields[0], last) << "an older value after a newer one";
      last = out.fields[0];
      ++taken;
    }
    if (finished) break;
  }
  writer.join();
  EXPECT_EQ(last, kPosts) << "the last value posted is the last one taken";
  EXPECT_GT(taken, 0u);
}

}  // namespace
}  // namespace kelvane
