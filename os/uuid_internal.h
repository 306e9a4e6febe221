// Seams of the UUID generator for its tests.
#pragma once

#include <cstdint>

namespace qvuuid {

// UUID time now: 100-ns units since 1582-10-15 (the Gregorian reform).
uint64_t UuidTimeNow();

// Replaces the clock the generator reads (null: the system clock again).
// Set it before any thread makes UUIDs.
using ClockFn = uint64_t (*)();
void SetClockForTest(ClockFn clock);

// The 60-bit time stamp of a version 1 UUID.
uint64_t TimeStampOf(const void* guid);

}  // namespace qvuuid
