/*
 * Checks the conversion of a tick counter to milliseconds, microseconds and nanoseconds, the wall
 * clocks, the local zone and the date and time strings. The counter tests install a fake source
 * whose values live in globals, and the fixture removes it afterwards so that later tests see the
 * real clock. Tests on real clocks cannot expect exact values, so they order successive reads,
 * bracket a call or allow a tolerance. The time zone is process-wide and is not restored, so a
 * test that depends on it must call SetTz first.
 */
#include "os/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "qvutil.h"

namespace {

// The fake source is a pair of plain functions without arguments, so what they return has to sit
// in globals.
int64_t g_counter = 0;
int64_t g_frequency = 1;
int g_frequency_reads = 0;
int64_t Counter() { return g_counter; }
int64_t Frequency() {
  g_frequency_reads++;
  return g_frequency;
}

class CounterSeam : public ::testing::Test {
 protected:
  // Without this, the Clocks tests would read a frozen counter and fail against CLOCK_MONOTONIC.
  void TearDown() override { qv_clock::SetCounterSourceForTest(nullptr, nullptr); }
  // The values are set and the read count cleared before the functions are installed, so a read at
  // any later moment sees the new state.
  void Use(int64_t counter, int64_t frequency) {
    g_counter = counter;
    g_frequency = frequency;
    g_frequency_reads = 0;
    qv_clock::SetCounterSourceForTest(Counter, Frequency);
  }
};

TEST_F(CounterSeam, ConvertsEveryRateExactlyWithoutOverflow) {
  constexpr int64_t kDays200 = 200LL * 86400;  // counter x 10^9 passes 2^63 at these uptimes
  // Results are truncated, not rounded: 12345678 ticks at 10 MHz are 1.2345678 s, hence 1234 ms
  // and 1234567 us. The 500 Hz row rules out a divisor formed as frequency / 1000, which would be
  // zero.
  struct Case {
    int64_t frequency;
    int64_t counter;
    int64_t ms, us;
    uint64_t ns;
  } cases[] = {
      {10000000, 12345678, 1234, 1234567, 1234567800},  // 10 MHz: ns = counter x 100
      {10000000, kDays200 * 10000000, kDays200 * 1000, kDays200 * 1000000, uint64_t(kDays200) * 1000000000u},
      {3579545, 3579545LL * kDays200, kDays200 * 1000, kDays200 * 1000000, uint64_t(kDays200) * 1000000000u},
      {3579545, 1000, 0, 279, 279365},         // 1000 / 3579545 s = 279.365 us
      {500, 1001, 2002, 2002000, 2002000000},  // below 1 kHz the microsecond form still works
      {1000000000, 1500000000, 1500, 1500000, 1500000000},
      {2400000000, 2400000000, 1000, 1000000, 1000000000},
  };
  for (const auto& c : cases) {
    // Installed anew for each row because the library keeps the frequency after reading it once,
    // as the next test shows.
    Use(c.counter, c.frequency);
    EXPECT_EQ(qvOSGetMs(), c.ms) << c.frequency << " Hz";
    EXPECT_EQ(qvOSGetMicro(), c.us) << c.frequency << " Hz";
    EXPECT_EQ(qvOSGetNano(), c.ns) << c.frequency << " Hz";
  }
}

TEST_F(CounterSeam, FrequencyIsReadOnceAndAZeroFrequencyGivesZero) {
  Use(50000000, 10000000);
  for (int i = 0; i < 5; i++) EXPECT_EQ(qvOSGetMs(), 5000);
  EXPECT_EQ(g_frequency_reads, 1);
  // Installing a source again must also drop the remembered frequency; with the old 10 MHz the
  // next call would still give 5000. A zero frequency must yield 0 rather than a division by zero.
  Use(50000000, 0);
  EXPECT_EQ(qvOSGetMs(), 0);
  EXPECT_EQ(qvOSGetMicro(), 0);
  EXPECT_EQ(qvOSGetNano(), 0u);
}

TEST(Clocks, MonotonicFormsAgreeAndAdvance) {
  // Read in this order, each value is no earlier than the one before. Truncating to the coarser
  // unit keeps that order, so the comparisons hold however long the calls take.
  const int64_t ms1 = qvOSGetMs();
  const int64_t us = qvOSGetMicro();
  const uint64_t ns = qvOSGetNano();
  const int64_t ms2 = qvOSGetMs();
  EXPECT_LE(ms1, us / 1000);
  EXPECT_LE(us, static_cast<int64_t>(ns / 1000));
  EXPECT_LE(static_cast<int64_t>(ns / 1000000), ms2);
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  EXPECT_NEAR(static_cast<double>(ms2), ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6, 1000.0);
}

TEST(Clocks, WallClocksCountFrom1970) {
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_NEAR(static_cast<double>(qvOSGetTimeMs()), static_cast<double>(now), 2000.0);
  // Initialisers in one declaration run from left to right, so these are four successive reads and
  // can be compared in order.
  const uint64_t ms = qvOSGetTimeMs(), us = qvOSGetTimeMicro(), ns = qvOSGetTimeNano(), ptp = qvOSGetTimePTPNano();
  EXPECT_LE(ms, us / 1000);
  EXPECT_LE(us, ns / 1000);
  EXPECT_LE(ns, ptp);
  // A clock on the TAI scale usual for PTP would be tens of seconds ahead; less than one second
  // means no such offset is added.
  EXPECT_LT(ptp - ns, 1000000000u) << "the PTP form is the same clock";
  EXPECT_EQ(ns % 100, 0u) << "100-ns units";
}

// The C library may keep using the old zone until tzset reads the variable again.
void SetTz(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

TEST(Clocks, TimeZoneOffsetFollowsTz) {
  // In a POSIX TZ string the number counts westwards, so "<+02>-2" lies two hours east of UTC. The
  // function returns seconds east: 7200 there and -18000 for EST5.
  struct {
    const char* tz;
    int32_t offset;
  } cases[] = {{"UTC0", 0}, {"<+02>-2", 7200}, {"EST5", -18000}, {"<+0530>-5:30", 19800}};
  for (const auto& c : cases) {
    SetTz(c.tz);
    EXPECT_EQ(qvOSGetTimeZoneOffset(), c.offset) << c.tz;
  }
}

TEST(Clocks, LocalTimeAndTimeOfDayUseTheLocalZone) {
  SetTz("<+02>-2");
  // The weekday starts at 9, which no valid day can be, so a field left unwritten is noticed even
  // on a Sunday.
  uint16_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0, dow = 9;
  // time() reads the coarse clock, which lags the precise one by up to a
  // tick; the bracket reads the clock the library reads.
  const auto now_seconds = [] {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  time_t before, after;
  // Repeats until the second is the same on both sides of the call, so the fields are known to
  // belong to that second.
  do {
    before = now_seconds();
    qvOSGetLocalTime(&y, &mo, &d, &h, &mi, &s, &ms, &dow);
    after = now_seconds();
  } while (before != after);
  tm expect;
  // Adding the offset and converting as UTC gives the expected local fields without relying on the
  // C library's zone handling.
  const time_t shifted = before + 7200;
  gmtime_r(&shifted, &expect);
  EXPECT_EQ(y, expect.tm_year + 1900);
  EXPECT_EQ(mo, expect.tm_mon + 1);
  EXPECT_EQ(d, expect.tm_mday);
  EXPECT_EQ(h, expect.tm_hour);
  EXPECT_EQ(mi, expect.tm_min);
  EXPECT_EQ(s, expect.tm_sec);
  EXPECT_EQ(dow, expect.tm_wday);
  EXPECT_LT(ms, 1000);
  EXPECT_EQ(qvOSGetLocalTime(nullptr, nullptr, &d, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

  const uint64_t tod = qvOSGetTimeOfDayMs();
  const uint64_t expect_ms = static_cast<uint64_t>((time(nullptr) + 7200) % 86400) * 1000;
  const uint64_t diff = tod > expect_ms ? tod - expect_ms : expect_ms - tod;
  // The second half allows for midnight falling between the two reads: 500 against 86399000
  // differs by 86398500 although the moments are 1.5 s apart.
  EXPECT_TRUE(diff < 3000 || diff > 86400000 - 3000) << tod << " vs " << expect_ms;
  EXPECT_LT(qvOSGetTimeOfDayMicro(), 86400000000ull);
  EXPECT_LT(qvOSGetTimeOfDayNano(), 86400000000000ull);
}

constexpr int64_t kMay6 = 1714990272;  // 2024-05-06 10:11:12 UTC, a Monday

// The unit of the fraction depends on the flags: milliseconds with 0x80 or 0x40, microseconds with
// 0x100, nanoseconds with 0x200. If the first and the other two are combined, milliseconds win.
struct DateCase {
  const char* tz;
  int64_t seconds;
  int32_t fraction;
  uint32_t flags;
  const char* date;
  const char* time;
};

// GoogleTest finds this by argument lookup and uses it to show a failing row; otherwise it would
// dump the struct's bytes.
void PrintTo(const DateCase& c, std::ostream* os) {
  *os << c.tz << " " << c.seconds << " flags 0x" << std::hex << c.flags << std::dec << " -> " << c.date << " "
      << c.time;
}

class DateStrings : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateStrings, FormsByFlag) {
  const DateCase& c = GetParam();
  SetTz(c.tz);
  // Sized for the longest forms: 29 characters for the long date and 19 for a time with nine
  // digits or a zone, plus the terminator. The '#' fill keeps a missing terminator from being
  // hidden by zeroed memory.
  char date[30], tbuf[20];
  std::memset(date, '#', sizeof date);
  std::memset(tbuf, '#', sizeof tbuf);
  ASSERT_EQ(qvOSGetEpochDateTimeString(c.seconds, date, tbuf, c.fraction, c.flags), 0);
  EXPECT_STREQ(date, c.date);
  EXPECT_STREQ(tbuf, c.time);
}

// Seconds in an hour, for shifting the 10:11:12 base. For example, + 3 * H - 11 * 60 - 12 lands on
// 13:00:00.
constexpr int64_t H = 3600;
INSTANTIATE_TEST_SUITE_P(
    Table, DateStrings,
    ::testing::Values(DateCase{"UTC0", kMay6, 123, 0x80, "2024-05-06", "T10:11:12.123"},
                      DateCase{"UTC0", kMay6, 123000, 0x100, "2024-05-06", "T10:11:12.123000"},
                      DateCase{"UTC0", kMay6, 123000000, 0x200, "2024-05-06", "T10:11:12.123000000"},
                      DateCase{"UTC0", kMay6, 7, 0x380, "2024-05-06", "T10:11:12.007"},
                      DateCase{"<+02>-2", kMay6, 123, 0x80, "2024-05-06", "T12:11:12.123"},
                      DateCase{"<+02>-2", kMay6, 123, 0x10080, "2024-05-06", "T10:11:12.123"},  // UTC
                      DateCase{"UTC0", kMay6 + 3 * H - 11 * 60 - 12, 0, 0x10, "6_5_2024", "13_00_00"},
                      DateCase{"UTC0", kMay6 + 3 * H - 6 * 60 - 12, 0, 0x10, "6_5_2024", "13_05_00"},
                      DateCase{"UTC0", kMay6, 0, 0x8010, "2024_5_6", "10_11_12"},
                      DateCase{"UTC0", kMay6, 0, 0x20, "6-5-2024", "10-11-12"},
                      DateCase{"UTC0", kMay6, 0, 0x8020, "2024-5-6", "10-11-12"},
                      DateCase{"UTC0", kMay6, 0, 0, "Monday, May 6, 2024", "10:11:12AM"},
                      DateCase{"UTC0", kMay6 - 10 * H + 19 * 60 - 12, 0, 0, "Monday, May 6, 2024", "0:30:00AM"},
                      DateCase{"UTC0", kMay6 + 2 * H - 6 * 60 - 12, 0, 0, "Monday, May 6, 2024", "12:05:00PM"},
                      DateCase{"UTC0", kMay6 + 3 * H - 6 * 60 - 12, 0, 0, "Monday, May 6, 2024", "1:05:00PM"},
                      DateCase{"UTC0", kMay6 + 3 * H - 6 * 60 - 12, 0, 1, "Monday, May 6, 2024", "13:05:00"},
                      // The longest long form fills the 30-byte buffer exactly.
                      DateCase{"UTC0", 1601460000, 0, 0, "Wednesday, September 30, 2020", "10:00:00AM"},
                      DateCase{"UTC0", kMay6, 123, 0x40, "2024-05-06", "T10:11:12.123+00:00"},
                      DateCase{"<+02>-2", kMay6, 5, 0x40, "2024-05-06", "T12:11:12.005+02:00"},
                      DateCase{"<-0530>5:30", kMay6, 5, 0x40, "2024-05-06", "T04:41:12.005-05:30"},
                      DateCase{"UTC0", -62167219200, 0, 0x80, "0000-01-01", "T00:00:00.000"},
                      DateCase{"UTC0", 253402300799, 999999999, 0x200, "9999-12-31", "T23:59:59.999999999"}));

TEST(DateStringsRefused, YearsAndFractionsThatDoNotFit) {
  SetTz("UTC0");
  // The first two rows lie one second outside the limits that the table above accepts.
  struct {
    int64_t seconds;
    int32_t fraction;
    uint32_t flags;
  } cases[] = {
      {253402300800, 0, 0},        // year 10000
      {-62167219201, 0, 0x80},     // year -1
      {kMay6, -1, 0x80},           // negative fraction
      {kMay6, 1000000000, 0x200},  // ten digits
      {kMay6, 1000, 0x40},         // the zone form carries milliseconds
      {INT64_MAX, 0, 0},           // no calendar date at all
  };
  for (const auto& c : cases) {
    char date[30] = "untouched", tbuf[20] = "untouched";
    EXPECT_EQ(qvOSGetEpochDateTimeString(c.seconds, date, tbuf, c.fraction, c.flags), -1) << c.seconds;
    // A refusal must leave both buffers as they were, so the checks have to come before the first
    // write.
    EXPECT_STREQ(date, "untouched");
    EXPECT_STREQ(tbuf, "untouched");
  }
}

TEST(DateStringsBuffers, NullBuffersAndTheJoinedLogForm) {
  SetTz("UTC0");
  char tbuf[20];
  EXPECT_EQ(qvOSGetEpochDateTimeString(kMay6, nullptr, tbuf, 1, 0x80), 0);
  EXPECT_STREQ(tbuf, "T10:11:12.001");
  char date[30];
  EXPECT_EQ(qvOSGetEpochDateTimeString(kMay6, date, nullptr, 1, 0x80), 0);
  EXPECT_STREQ(date, "2024-05-06");
  char joined[40];
  // The time starts on the date's terminator at index 10, so this works only if the date is
  // written first and the time's 'T' then replaces that zero.
  EXPECT_EQ(qvOSGetEpochDateTimeString(kMay6, joined, joined + 10, 123, 0x80), 0);
  EXPECT_STREQ(joined, "2024-05-06T10:11:12.123");
}

TEST(DateStringsNow, FractionsScaleTheMilliseconds) {
  SetTz("UTC0");
  char date[30], tbuf[20];
  ASSERT_EQ(qvOSGetDateTimeString(date, tbuf, 0x10200), 0);
  ASSERT_EQ(std::strlen(tbuf), 19u) << tbuf;
  // "T10:11:12." takes ten characters and the milliseconds three more, so index 13 is where the
  // finer digits start. They must be zeros, as the current time is supplied in whole milliseconds.
  EXPECT_STREQ(tbuf + 13, "000000") << tbuf;
  ASSERT_EQ(qvOSGetDateTimeString(date, tbuf, 0x10100), 0);
  EXPECT_STREQ(tbuf + 13, "000") << tbuf;
  const time_t now = time(nullptr);
  tm utc;
  gmtime_r(&now, &utc);
  char expect[64];
  std::snprintf(expect, sizeof expect, "%04d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
  ASSERT_EQ(qvOSGetDateTimeString(date, nullptr, 0x10080), 0);
  EXPECT_STREQ(date, expect);  // (fails only across midnight UTC)
}

}  // namespace
