// Clocks and date strings.
//
// The monotonic clocks read the performance counter (CLOCK_MONOTONIC as a
// 10 MHz counter) and convert with 128-bit products, so no uptime overflows
// and every rate converts exactly. The wall clocks count 100-ns file-time
// units, as the system clock does on Windows.
#include "os/clock.h"

#include <time.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "qvutil/os.h"

namespace {

constexpr int64_t kEpochOffset = 116444736000000000LL;  // 1601-01-01 to 1970-01-01 in 100 ns

int64_t SystemCounter() {
  int64_t c = 0;
  plat::QueryPerformanceCounter(&c);
  return c;
}

int64_t SystemFrequency() {
  int64_t f = 0;
  plat::QueryPerformanceFrequency(&f);
  return f;
}

std::atomic<qv_clock::CounterFn> g_counter{SystemCounter};
std::atomic<qv_clock::FrequencyFn> g_frequency_fn{SystemFrequency};
// 1 means "not read yet"; concurrent first readers store the same value.
std::atomic<int64_t> g_frequency{1};

int64_t Frequency() {
  int64_t f = g_frequency.load(std::memory_order_relaxed);
  if (f == 1) {
    f = g_frequency_fn.load(std::memory_order_relaxed)();
    if (f > 1) g_frequency.store(f, std::memory_order_relaxed);
  }
  return f;
}

// counter x per_second / frequency, or 0 while the frequency is unusable.
int64_t CounterTo(int64_t per_second) {
  const int64_t f = Frequency();
  const qv_clock::CounterFn read = g_counter.load(std::memory_order_relaxed);
  if (read == SystemCounter && f == plat::kPerformanceFrequency && per_second <= 1000000) {
    // The system counter at its own rate, straight from the clock: the same
    // value as counter x per_second / frequency, without the divisions.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * per_second + ts.tv_nsec / (1000000000 / per_second);
  }
  const int64_t c = read();
  if (f <= 0) return 0;
  // The 64-bit division serves every count whose product fits (days of
  // uptime at 10 MHz for nanoseconds, millennia for milliseconds).
  if (c >= 0 && c <= INT64_MAX / per_second) return c * per_second / f;
  return static_cast<int64_t>(static_cast<__int128>(c) * per_second / f);
}

// The system time in 100-ns units since 1970 (file time minus the epoch).
int64_t UnixTicks(int32_t* milliseconds = nullptr) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (milliseconds != nullptr) *milliseconds = static_cast<int32_t>(ts.tv_nsec / 1000000);
  const int64_t file_time = kEpochOffset + static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
  return file_time - kEpochOffset;
}

bool LocalNow(tm* out, int32_t* milliseconds) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  *milliseconds = static_cast<int32_t>(ts.tv_nsec / 1000000);
  const time_t t = ts.tv_sec;
  return localtime_r(&t, out) != nullptr;
}

uint64_t TimeOfDayMs() {
  tm lt;
  int32_t ms = 0;
  if (!LocalNow(&lt, &ms)) return 0;
  return ((static_cast<uint64_t>(lt.tm_hour) * 60 + lt.tm_min) * 60 + lt.tm_sec) * 1000 + ms;
}

const char* const kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

constexpr uint32_t kFractionBits = 0x380;
constexpr uint32_t kMicroFraction = 0x100;
constexpr uint32_t kNanoFraction = 0x200;

// Copies a formatted text (never more than the documented size) out.
void Put(char* dst, const char* text) {
  if (dst != nullptr) std::memcpy(dst, text, std::strlen(text) + 1);
}

}  // namespace

namespace qv_clock {

void SetCounterSourceForTest(CounterFn counter, FrequencyFn frequency) {
  g_counter.store(counter != nullptr ? counter : SystemCounter);
  g_frequency_fn.store(frequency != nullptr ? frequency : SystemFrequency);
  g_frequency.store(1);
}

}  // namespace qv_clock

int32_t qvOSGetDateTimeString(char* date, char* time, uint32_t flags) {
  int32_t ms = 0;
  const int64_t seconds = UnixTicks(&ms) / 10000000;
  int32_t fraction = ms;
  if ((flags & kFractionBits) == kMicroFraction)
    fraction = ms * 1000;
  else if ((flags & kFractionBits) == kNanoFraction)
    fraction = ms * 1000000;
  return qvOSGetEpochDateTimeString(seconds, date, time, fraction, flags);
}

int32_t qvOSGetEpochDateTimeString(int64_t seconds, char* date, char* time, int32_t fraction, uint32_t flags) {
  // The forms are sized for 30-byte date and 20-byte time buffers: a year
  // of five digits or a fraction of ten would run past them.
  if (fraction < 0 || fraction > 999999999) return -1;
  const time_t t = static_cast<time_t>(seconds);
  tm f;
  if ((flags & 0x10000) != 0 ? gmtime_r(&t, &f) == nullptr : localtime_r(&t, &f) == nullptr) return -1;
  const int year = f.tm_year + 1900;
  if (year < 0 || year > 9999) return -1;
  const int month = f.tm_mon + 1;
  const bool year_first = (flags & 0x8000) != 0;

  char d[32] = "";
  char tx[32] = "";
  if ((flags & kFractionBits) != 0) {
    std::snprintf(d, sizeof d, "%04d-%02d-%02d", year, month, f.tm_mday);
    const uint32_t form = flags & kFractionBits;
    if (form == kMicroFraction)
      std::snprintf(tx, sizeof tx, "T%02d:%02d:%02d.%06d", f.tm_hour, f.tm_min, f.tm_sec, fraction);
    else if (form == kNanoFraction)
      std::snprintf(tx, sizeof tx, "T%02d:%02d:%02d.%09d", f.tm_hour, f.tm_min, f.tm_sec, fraction);
    else
      std::snprintf(tx, sizeof tx, "T%02d:%02d:%02d.%03d", f.tm_hour, f.tm_min, f.tm_sec, fraction);
  } else if ((flags & 0x40) != 0) {
    // ISO date and time with milliseconds and the zone of the broken-down
    // time itself (+00:00 for UTC).
    if (fraction > 999) return -1;
    const long off = f.tm_gmtoff;
    const long abs_off = off < 0 ? -off : off;
    std::snprintf(d, sizeof d, "%04d-%02d-%02d", year, month, f.tm_mday);
    std::snprintf(tx, sizeof tx, "T%02d:%02d:%02d.%03d%c%02ld:%02ld", f.tm_hour, f.tm_min, f.tm_sec, fraction,
                  off < 0 ? '-' : '+', (abs_off / 3600) % 100, (abs_off / 60) % 60);
  } else if ((flags & 0x10) != 0 || (flags & 0x20) != 0) {
    const char sep = (flags & 0x10) != 0 ? '_' : '-';
    if (year_first)
      std::snprintf(d, sizeof d, "%d%c%d%c%d", year, sep, month, sep, f.tm_mday);
    else
      std::snprintf(d, sizeof d, "%d%c%d%c%d", f.tm_mday, sep, month, sep, year);
    std::snprintf(tx, sizeof tx, "%02d%c%02d%c%02d", f.tm_hour, sep, f.tm_min, sep, f.tm_sec);
  } else {
    std::snprintf(d, sizeof d, "%s, %s %d, %d", kWeekdays[f.tm_wday], kMonths[f.tm_mon], f.tm_mday, year);
    if ((flags & 0x1) != 0)
      std::snprintf(tx, sizeof tx, "%02d:%02d:%02d", f.tm_hour, f.tm_min, f.tm_sec);
    else if (f.tm_hour < 12)
      std::snprintf(tx, sizeof tx, "%d:%02d:%02dAM", f.tm_hour, f.tm_min, f.tm_sec);
    else
      std::snprintf(tx, sizeof tx, "%d:%02d:%02dPM", f.tm_hour == 12 ? 12 : f.tm_hour - 12, f.tm_min, f.tm_sec);
  }
  // The date first: the error log passes the time buffer as date + 10 to
  // get one joined text.
  Put(date, d);
  Put(time, tx);
  return 0;
}

int32_t qvOSGetLocalTime(uint16_t* year, uint16_t* month, uint16_t* day, uint16_t* hour, uint16_t* minute,
                         uint16_t* second, uint16_t* milliseconds, uint16_t* day_of_week) {
  tm lt;
  int32_t ms = 0;
  if (!LocalNow(&lt, &ms)) std::memset(&lt, 0, sizeof lt);
  const struct {
    uint16_t* out;
    int value;
  } fields[] = {{year, lt.tm_year + 1900}, {month, lt.tm_mon + 1}, {day, lt.tm_mday},  {hour, lt.tm_hour},
                {minute, lt.tm_min},       {second, lt.tm_sec},    {milliseconds, ms}, {day_of_week, lt.tm_wday}};
  for (const auto& fl : fields)
    if (fl.out != nullptr) *fl.out = static_cast<uint16_t>(fl.value);
  return 0;
}

int64_t qvOSGetMicro(void) { return CounterTo(1000000); }

int64_t qvOSGetMs(void) { return CounterTo(1000); }

uint64_t qvOSGetNano(void) { return static_cast<uint64_t>(CounterTo(1000000000)); }

uint64_t qvOSGetTimeMicro(void) { return static_cast<uint64_t>(UnixTicks() / 10); }

uint64_t qvOSGetTimeMs(void) { return static_cast<uint64_t>(UnixTicks() / 10000); }

uint64_t qvOSGetTimeNano(void) { return static_cast<uint64_t>(UnixTicks()) * 100u; }

uint64_t qvOSGetTimeOfDayMicro(void) { return TimeOfDayMs() * 1000; }

uint64_t qvOSGetTimeOfDayMs(void) { return TimeOfDayMs(); }

uint64_t qvOSGetTimeOfDayNano(void) { return TimeOfDayMs() * 1000000; }

uint64_t qvOSGetTimePTPNano(void) { return qvOSGetTimeNano(); }

int32_t qvOSGetTimeZoneOffset(void) {
  // The offset the system applies now, daylight saving included; converting
  // UTC fields back as local time would pick the wrong side of a change.
  const time_t t = ::time(nullptr);
  tm lt;
  if (localtime_r(&t, &lt) == nullptr) return 0;
  return static_cast<int32_t>(lt.tm_gmtoff);
}
