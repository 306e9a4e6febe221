// Monotonic clocks.
#include "platform/clock.h"

#include "qvutil/os.h"

int64_t qvOSGetMs(void) {
  int64_t counter = 0;
  int64_t frequency = 1;
  plat::QueryPerformanceCounter(&counter);
  plat::QueryPerformanceFrequency(&frequency);
  return static_cast<int64_t>(static_cast<__int128>(counter) * 1000 / frequency);
}
