// Performance counter stand-in: CLOCK_MONOTONIC presented as a 10 MHz
// counter (100-ns ticks), so that counter x 1000 stays far from overflow.
#pragma once

#include "platform/win_types.h"

namespace plat {

constexpr int64_t kPerformanceFrequency = 10000000;

BOOL QueryPerformanceCounter(int64_t* counter);
BOOL QueryPerformanceFrequency(int64_t* frequency);

}  // namespace plat
