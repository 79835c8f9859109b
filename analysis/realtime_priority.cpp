/*
 * Moves the calling thread to SCHED_FIFO at a priority capped by its soft RLIMIT_RTPRIO, and
 * returns false when the limit cannot be read, is 0 or the request is refused.
 */
#include "analysis/realtime_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>

namespace kelvane {

bool RequestRealtimePriority() {
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0) return false;
  sched_param param{};
  // The minimum is taken as rlim_t, so an unlimited limit becomes 5 before the cast to int.
  param.sched_priority =
      static_cast<int>(std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(kAnalysisPriority)));
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

}  // namespace kelvane
