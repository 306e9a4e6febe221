/*
 * Presents the monotonic clock as a count of 100-ns ticks, so 2.5 s reads as 25000000 at 10000000
 * per second.
 */
#include "platform/clock.h"

#include <time.h>

namespace plat {

BOOL QueryPerformanceCounter(int64_t* counter) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  *counter = static_cast<int64_t>(ts.tv_sec) * kPerformanceFrequency + ts.tv_nsec / 100;
  return TRUE;
}

BOOL QueryPerformanceFrequency(int64_t* frequency) {
  *frequency = kPerformanceFrequency;
  return TRUE;
}

}  // namespace plat
