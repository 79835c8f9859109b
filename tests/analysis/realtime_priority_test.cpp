#include "analysis/realtime_priority.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <thread>

namespace kelvane {
namespace {

// A system that grants no real-time priority (the limit a user outside the audio group has)
// leaves the thread as it was, even for a user privileged enough to take it anyway.
TEST(RealtimePriority, WithoutALimitTheThreadStaysAsItWas) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &saved), 0);
  rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &none), 0);
  bool granted = true;
  int policy = -1;
  std::thread thread([&] {
    granted = RequestRealtimePriority();
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
  });
  thread.join();
  setrlimit(RLIMIT_RTPRIO, &saved);
  EXPECT_FALSE(granted);
  EXPECT_EQ(policy, SCHED_OTHER);
}

}  // namespace
}  // namespace kelvane
