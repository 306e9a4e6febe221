// Copies, fills, zeroing and byte-order conversion.
//
// The element copies, fills and swaps are plain loops over memcpy, memset
// and __builtin_bswap, which the compiler and glibc vectorise; the element
// forms only decide how the bytes are grouped, never which bytes move.
#include "runtime/memory_ops.h"

#include <cstring>

#include "diag/errout.h"
#include "qvutil/memory.h"

namespace qv_mem {

namespace {

// Copies, fills, zeroes and byte-swaps memory. The forms that take a capacity cut the byte count
// to it, report the cut through ErrOut and pass the rest to the plain form, which takes its count
// as given. CopyMemoryFast asks ChooseCopyPath for an element size, but every path ends in memcpy
// over the same bytes. Source and destination of a copy must therefore not overlap.
bool Multiple(uintptr_t v, uintptr_t m) { return v % m == 0; }

// Widened before multiplying, because in 32 bits the product would wrap to 0 at 536870912
// elements.
void Copy64(void* dst, const void* src, uint32_t elements) { std::memcpy(dst, src, static_cast<size_t>(elements) * 8); }
void Copy32(void* dst, const void* src, uint32_t elements) { std::memcpy(dst, src, static_cast<size_t>(elements) * 4); }

template <typename T, T (*Swap)(T)>
void SwapElements(void* dst, const void* src, uint32_t count) {
  // Working on bytes with memcpy means neither pointer has to be aligned. dst may equal src, since
  // an element is read whole before it is written back, but a dst slightly ahead of src would
  // overwrite elements not yet read.
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  for (uint32_t i = 0; i < count; i++) {
    T v;
    std::memcpy(&v, s + static_cast<size_t>(i) * sizeof(T), sizeof(T));
    v = Swap(v);
    std::memcpy(d + static_cast<size_t>(i) * sizeof(T), &v, sizeof(T));
  }
}

uint16_t Swap16(uint16_t v) { return __builtin_bswap16(v); }
uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
uint64_t Swap64(uint64_t v) { return __builtin_bswap64(v); }

void Fill32(void* dst, uint32_t value, uint32_t words) {
  auto* d = static_cast<unsigned char*>(dst);
  const unsigned char b = static_cast<unsigned char>(value);
  // Multiplying the low byte by 0x01010101 repeats it four times. 0x20202020 matches and can use
  // memset; 0x00000020 does not and takes the loop.
  if (value == b * 0x01010101u) {
    std::memset(d, b, static_cast<size_t>(words) * 4);
    return;
  }
  for (uint32_t i = 0; i < words; i++) std::memcpy(d + static_cast<size_t>(i) * 4, &value, 4);
}

}  // namespace

CopyPath ChooseCopyPath(const void* dst, const void* src, uint32_t n) {
  const auto d = reinterpret_cast<uintptr_t>(dst), s = reinterpret_cast<uintptr_t>(src);
  // The length must be a multiple as well, or the division by 8 would lose the tail. With both
  // pointers on multiples of 8, 24 bytes go as three 64-bit elements, 20 as five 32-bit ones and
  // 22 as bytes.
  if (Multiple(d, 8) && Multiple(s, 8) && Multiple(n, 8)) return CopyPath::k64BitElements;
  if (Multiple(d, 4) && Multiple(s, 4) && Multiple(n, 4)) return CopyPath::k32BitElements;
  return CopyPath::kBytes;
}

}  // namespace qv_mem

using qv_mem::CopyPath;

void CopyMemoryFast(void* dst, const void* src, uint32_t n) {
  // memcpy requires valid pointers even for zero bytes, so an empty copy must not reach it.
  if (n == 0) return;
  switch (qv_mem::ChooseCopyPath(dst, src, n)) {
    case CopyPath::k64BitElements:
      qv_mem::Copy64(dst, src, n / 8);
      break;
    case CopyPath::k32BitElements:
      qv_mem::Copy32(dst, src, n / 4);
      break;
    case CopyPath::kBytes:
      std::memcpy(dst, src, n);
      break;
  }
}

void qvOSCopyMemory(void* dst, const void* src, uint32_t n) {
  if (n != 0) std::memcpy(dst, src, n);
}

void qvOSCopyMemorySafe(void* dst, const void* src, uint32_t n, uint32_t capacity) {
  if (n > capacity) {
    ErrOut("qvOSCopyMemory-Overwrite %d > %d\n", static_cast<int>(n), static_cast<int>(capacity));
    // Goes on with a shorter copy instead of refusing: 100 bytes into a capacity of 64 copies the
    // first 64. The function returns nothing, so the message is the only sign of it.
    n = capacity;
  }
  qvOSCopyMemory(dst, src, n);
}

void qvOSCopyMemorySafeFast(void* dst, const void* src, uint32_t n, uint32_t capacity) {
  if (n > capacity) {
    ErrOut("CopyMemoryFast-Overwrite %d > %d\n", static_cast<int>(n), static_cast<int>(capacity));
    n = capacity;
  }
  CopyMemoryFast(dst, src, n);
}

void qvOSCopyWithPitch(void* dst, uint32_t dst_pitch, const void* src, uint32_t src_pitch, uint32_t rows) {
  // The smaller pitch keeps a row inside both buffers. With a destination pitch of 256 and a
  // source pitch of 200, each row copies 200 bytes and leaves the last 56 of the destination row
  // as they were.
  const uint32_t row_bytes = dst_pitch < src_pitch ? dst_pitch : src_pitch;
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  for (uint32_t r = 0; r < rows; r++)
    CopyMemoryFast(d + static_cast<size_t>(r) * dst_pitch, s + static_cast<size_t>(r) * src_pitch, row_bytes);
}

// n is in bytes but whole 32-bit words are written: n = 10 fills 8 bytes and leaves the last two
// alone. Unlike with memset, value is a full word and not a single byte.
void SetMemoryFast(void* dst, uint32_t value, uint32_t n) { qv_mem::Fill32(dst, value, n / 4); }

void qvOSSetMemorySafe(void* dst, uint32_t value, uint32_t n, uint32_t capacity) {
  if (n > capacity) {
    ErrOut("WARNING: ZeroOverwrite requested %d, allow %d ", static_cast<int>(n), static_cast<int>(capacity));
    n = capacity;
  }
  // A capacity that is not a multiple of 4 is rounded down here, so the fill stays within it.
  SetMemoryFast(dst, value, n);
}

void ZeroMemoryFast(void* dst, uint32_t n) {
  if (n != 0) std::memset(dst, 0, n);
}

void qvOSZeroMemory(void* dst, uint32_t n) {
  if (n != 0) std::memset(dst, 0, n);
}

void qvOSZeroMemorySafe(void* dst, uint32_t n, uint32_t capacity) {
  if (n > capacity) {
    ErrOut("WARNING: ZeroOverwrite requested %d, allow %d ", static_cast<int>(n), static_cast<int>(capacity));
    n = capacity;
  }
  qvOSZeroMemory(dst, n);
}

// count is in elements, not bytes, here and in the two functions below: a count of 3 converts 6
// bytes, and the word 1234 hex becomes 3412.
void EndianConvertWord(void* dst, const void* src, uint32_t count) {
  if (count != 0) qv_mem::SwapElements<uint16_t, qv_mem::Swap16>(dst, src, count);
}

void EndianConvertDword(void* dst, const void* src, uint32_t count) {
  if (count != 0) qv_mem::SwapElements<uint32_t, qv_mem::Swap32>(dst, src, count);
}

void EndianConvertQword(void* dst, const void* src, uint32_t count) {
  if (count != 0) qv_mem::SwapElements<uint64_t, qv_mem::Swap64>(dst, src, count);
}
