// Internal seam of the monotonic clocks: tests replace the performance
// counter and its frequency to check the conversions at other rates.
#pragma once

#include <cstdint>

namespace qv_clock {

using CounterFn = int64_t (*)();
using FrequencyFn = int64_t (*)();

// Installs replacement sources (null restores the system's) and forgets the
// frequency read so far, so the next clock call reads it again.
void SetCounterSourceForTest(CounterFn counter, FrequencyFn frequency);

}  // namespace qv_clock
