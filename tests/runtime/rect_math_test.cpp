// Integer helpers and rectangle arithmetic.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "qvutil/os.h"

namespace {

// Checks integer division, nearest-value lookup and rectangle edits against tables of hand-worked
// results. The lookup is also compared with a second implementation, NearestByDistance, over
// random ascending tables. The rectangle functions change the caller's QV_RECT in place, so one
// test carries a single rectangle through successive steps while the zoom cases work on a copy,
// and Same compares the four edges.
TEST(MulDivTrunc, WrapsTheProductAndTruncatesTowardZero) {
  const struct {
    int32_t a, b, c, expect;
  } cases[] = {
      {-7, 3, 2, -10},  // -21 / 2
      {7, 3, 2, 10},
      {7, -3, -2, 10},
      {65536, 65536, 1, 0},           // the product wraps to 0
      {65536, 32768, 3, -715827882},  // 2^31 wraps to INT_MIN, then / 3
      {INT_MIN, 1, -1, INT_MIN},      // wraps instead of trapping
      {5, 5, 0, 0},                   // no divisor: 0 instead of a fault
  };
  for (const auto& c : cases) EXPECT_EQ(MulDivTrunc(c.a, c.b, c.c), c.expect) << c.a << " " << c.b << " " << c.c;
}

// The nearest entry by distance, ties to the higher entry: a different
// reading of the same rule than the library's running sum.
int32_t NearestByDistance(int32_t value, const std::vector<int32_t>& table) {
  // An empty table would give 0 without being read, since the loop starts at the second entry.
  size_t best = 0;
  for (size_t i = 1; i < table.size(); ++i) {
    // Widening to 64 bits before subtracting keeps the distance between far-apart 32-bit values
    // from overflowing.
    const int64_t d = std::llabs(int64_t{table[i]} - value), bd = std::llabs(int64_t{table[best]} - value);
    // With <= a later entry wins a tie, which is the higher one only because the table ascends: 15
    // lies 5 from both 10 and 20 and gives index 1.
    if (d <= bd) best = i;
  }
  return static_cast<int32_t>(best);
}

TEST(NearestLongValue, PicksTheNearestEntryTiesGoingHigher) {
  const int32_t table[] = {10, 20, 30};
  EXPECT_EQ(NearestLongValue(15, table, 3), 1);
  EXPECT_EQ(NearestLongValue(14, table, 3), 0);
  EXPECT_EQ(NearestLongValue(100, table, 3), 2);
  EXPECT_EQ(NearestLongValue(-100, table, 3), 0);
  EXPECT_EQ(NearestLongValue(100, table, 1), 0);
  // No entries and no table both answer 0, the same index as a hit on the first entry, so the
  // result alone does not tell them apart.
  EXPECT_EQ(NearestLongValue(100, table, 0), 0);
  EXPECT_EQ(NearestLongValue(100, nullptr, 3), 0);

  // The fixed seed makes a failing round repeat on the next run.
  std::mt19937 rng(1106);
  for (int round = 0; round < 2000; ++round) {
    std::vector<int32_t> t(1 + rng() % 8);
    // The start lies in -100..99 and up to eight steps of 1..50 follow, so with values in
    // -200..399 the lookups fall below, inside and above the tables.
    int32_t at = static_cast<int32_t>(rng() % 200) - 100;
    for (int32_t& e : t) {
      at += static_cast<int32_t>(1 + rng() % 50);  // strictly ascending
      e = at;
    }
    const int32_t value = static_cast<int32_t>(rng() % 600) - 200;
    ASSERT_EQ(NearestLongValue(value, t.data(), static_cast<int32_t>(t.size())), NearestByDistance(value, t))
        << "value " << value << " first " << t.front() << " size " << t.size();
  }
}

bool Same(const QV_RECT& a, const QV_RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(Rectangles, OffsetInflateDeflateAndValid) {
  QV_RECT r = {10, 20, 30, 40};
  rcOffset(&r, 5, -5);
  EXPECT_TRUE(Same(r, {15, 15, 35, 35}));
  rcInflate(&r, 2, 3);
  // Each edge moves outward: 15 - 2 and 15 - 3 on the left and top, 35 + 2 and 35 + 3 on the right
  // and bottom. The deflate below undoes exactly this.
  EXPECT_TRUE(Same(r, {13, 12, 37, 38}));
  rcDeflate(&r, 2, 3);
  EXPECT_TRUE(Same(r, {15, 15, 35, 35}));
  rcOffset(nullptr, 1, 1);  // no fault

  const struct {
    QV_RECT r;
    bool valid;
  } cases[] = {
      {{0, 0, 1, 1}, true},  {{0, 0, 0, 5}, false},    {{0, 0, 5, 0}, false},
      {{5, 5, 4, 9}, false}, {{-3, -3, -2, -2}, true}, {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, true},
  };
  // Valid means right above left and bottom above top, so negative corners pass. The INT_MIN to
  // INT_MAX row has a width that does not fit in 32 bits, which a check by signed subtraction
  // would get wrong.
  for (const auto& c : cases) EXPECT_EQ(rcValid(&c.r) != 0, c.valid) << c.r.left << "," << c.r.right;
  EXPECT_FALSE(rcValid(nullptr));
}

TEST(Rectangles, ZoomInShrinksShiftsTowardTheFocusAndStaysInside) {
  const struct {
    QV_RECT in;
    int32_t x, y, factor, w, h;
    QV_RECT out;
    bool result;
  } cases[] = {
      {{0, 0, 1000, 1000}, 0, 0, 100, 1000, 1000, {100, 100, 900, 900}, true},
      {{0, 0, 1000, 1000}, 1000, 0, 100, 1000, 1000, {0, 100, 800, 900}, true},  // -700 moved back to 0
      {{0, 0, 1000, 1000}, 0, 1000, 100, 1000, 1000, {100, 0, 900, 800}, true},
      {{0, 0, 1000, 1000}, 500, 500, 250, 1000, 1000, {0, 0, 500, 500}, true},   // shift -250
      {{100, 100, 900, 900}, 0, 0, -100, 1000, 1000, {20, 20, 980, 980}, true},  // a negative factor widens
      {{0, 0, 1000, 1000}, 0, 0, 500, 1000, 1000, {500, 500, 500, 500}, false},  // no width left
      {{0, 0, 1000, 1000}, 0, 0, 600, 1000, 1000, {600, 600, 400, 400}, false},
      {{0, 0, 1000, 1000}, 10, 10, 100, 0, 1000, {0, 0, 1000, 1000}, false},  // no reference width
  };
  for (const auto& c : cases) {
    // The expected figures follow an inset of factor * width / w, then a shift of -x * new width /
    // w. For the second row that is 100, then -800, giving left -700, which is moved to 0 with the
    // width of 800 kept. The rectangle can change even when the result is false, as in the row
    // ending at 500.
    QV_RECT r = c.in;
    EXPECT_EQ(rcZoomIn(&r, c.x, c.y, c.factor, c.w, c.h) != 0, c.result) << c.x << "," << c.y << " f" << c.factor;
    EXPECT_TRUE(Same(r, c.out)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
  }
}

}  // namespace
