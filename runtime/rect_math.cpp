// Integer helpers and rectangle arithmetic. Edges move with 32-bit
// wrap-around, as the Windows build's int arithmetic does, without relying
// on signed overflow.
#include <cmath>
#include <cstdint>

#include "qvutil/os.h"

namespace {

// The sum is formed in uint32_t, where overflow is defined as modulo 2^32, and then converted
// back: 2147483647 + 1 gives -2147483648.
inline int32_t Add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t Sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Truncation toward zero, saturated to the int range (NaN gives 0).
int32_t Truncate(double v) {
  if (std::isnan(v)) return 0;
  // The range tests must come before the cast, because converting an out-of-range double to
  // int32_t is undefined.
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Width and height without wrap-around.
inline int64_t Width(const QV_RECT& r) { return int64_t{r.right} - r.left; }
inline int64_t Height(const QV_RECT& r) { return int64_t{r.bottom} - r.top; }

}  // namespace

// The product keeps only its low 32 bits before the division, so 65536 * 65536 / 2 gives 0. A zero
// divisor answers 0.
int32_t MulDivTrunc(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return 0;
  const auto product = static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
  if (c == -1) return Sub(0, product);  // INT_MIN / -1 wraps instead of trapping
  return product / c;
}

// Returns an index, not a value, and needs an ascending table. Comparing the doubled value with
// the sum of two neighbours tests against their midpoint without fractions: in {10, 20}, 15
// doubles to 30, which equals the sum, so the tie goes to index 1.
int32_t NearestLongValue(int32_t value, const int32_t* table, int32_t count) {
  if (table == nullptr || count <= 1) return 0;
  const int32_t doubled = Add(value, value);
  int32_t i = 1;
  while (i < count && Add(table[i - 1], table[i]) <= doubled) ++i;
  return i - 1;
}

// Both sides move, so the width shrinks by 2 * dx. Edges may cross; rcZoomIn checks for that
// afterwards.
void rcDeflate(QV_RECT* rect, int32_t dx, int32_t dy) {
  if (rect == nullptr) return;
  rect->left = Add(rect->left, dx);
  rect->right = Sub(rect->right, dx);
  rect->top = Add(rect->top, dy);
  rect->bottom = Sub(rect->bottom, dy);
}

void rcInflate(QV_RECT* rect, int32_t dx, int32_t dy) {
  if (rect == nullptr) return;
  rect->left = Sub(rect->left, dx);
  rect->right = Add(rect->right, dx);
  rect->top = Sub(rect->top, dy);
  rect->bottom = Add(rect->bottom, dy);
}

void rcOffset(QV_RECT* rect, int32_t dx, int32_t dy) {
  if (rect == nullptr) return;
  rect->left = Add(rect->left, dx);
  rect->right = Add(rect->right, dx);
  rect->top = Add(rect->top, dy);
  rect->bottom = Add(rect->bottom, dy);
}

int32_t rcValid(const QV_RECT* rect) { return rect != nullptr && Width(*rect) >= 1 && Height(*rect) >= 1; }

int32_t rcZoomIn(QV_RECT* rect, int32_t x, int32_t y, int32_t factor, int32_t width, int32_t height) {
  // The shift divides by the reference size: without one there is no
  // meaningful zoom.
  if (rect == nullptr || width <= 0 || height <= 0) return 0;
  // The factor is in thousandths of the size, cut from each side: 100 on a 1000-wide rectangle
  // takes 100 off the left and right and leaves 800.
  const double f = factor / 1000.0;
  const int32_t dy = Truncate(static_cast<double>(Height(*rect)) * f);
  const int32_t dx = Truncate(static_cast<double>(Width(*rect)) * f);
  rcDeflate(rect, dx, dy);
  // The caller's rectangle is already deflated when this answers 0.
  if (Width(*rect) < 1 || Height(*rect) < 1) return 0;
  // The shift uses the deflated width: 800 left of a reference width of 1000 with x = 50 moves the
  // rectangle by -40.
  const int32_t sx = Truncate(-static_cast<double>(Width(*rect)) / width * x);
  const int32_t sy = Truncate(-static_cast<double>(Height(*rect)) / height * y);
  rcOffset(rect, sx, sy);
  // Each axis gets at most one correction, which keeps the size: -30..770 becomes 0..800. The
  // right edge is tested only when the left one is not negative.
  if (rect->left < 0) {
    rcOffset(rect, Sub(0, rect->left), 0);
  } else if (rect->right > width) {
    rcOffset(rect, Sub(width, rect->right), 0);
  }
  if (rect->top < 0) {
    rcOffset(rect, 0, Sub(0, rect->top));
  } else if (rect->bottom > height) {
    rcOffset(rect, 0, Sub(height, rect->bottom));
  }
  return rcValid(rect);
}
