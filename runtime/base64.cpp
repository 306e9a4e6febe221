// base64 with the library's line layout: a line feed after every 72
// characters and after a non-empty last line.
#include <cstdint>
#include <cstring>

#include "qvutil/memory.h"
#include "qvutil/text.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineChars = 72;
constexpr size_t kLineBytes = kLineChars / 4 * 3;  // 54
constexpr uint32_t kBad = 0x80000000u;             // not an alphabet character
constexpr uint32_t kPad = 0x40000000u;             // "="

struct Tables {
  // Two output characters for every 12-bit value, in output order.
  char pair[4096][2];
  // Decoded 6-bit value of a character already shifted into its place in
  // a group of four, or a flag for "=" and for characters outside the
  // alphabet; or-ing four entries gives the group's 24 bits and any flag.
  uint32_t dec[4][256];
  // 1 for the characters that count (alphabet and "=").
  unsigned char counts[256];
};

constexpr Tables MakeTables() {
  Tables t{};
  for (int v = 0; v < 4096; v++) {
    t.pair[v][0] = kAlphabet[v >> 6];
    t.pair[v][1] = kAlphabet[v & 63];
  }
  for (int c = 0; c < 256; c++)
    for (int k = 0; k < 4; k++) t.dec[k][c] = kBad;
  for (int v = 0; v < 64; v++) {
    const auto c = static_cast<unsigned char>(kAlphabet[v]);
    for (int k = 0; k < 4; k++) t.dec[k][c] = static_cast<uint32_t>(v) << (18 - 6 * k);
    t.counts[c] = 1;
  }
  for (int k = 0; k < 4; k++) t.dec[k]['='] = kPad;
  t.counts['='] = 1;
  return t;
}

constexpr Tables kT = MakeTables();

inline void EncodeGroup(const unsigned char* s, char* o) {
  const uint32_t v = (uint32_t{s[0]} << 16) | (uint32_t{s[1]} << 8) | s[2];
  std::memcpy(o, kT.pair[v >> 12], 2);
  std::memcpy(o + 2, kT.pair[v & 0xFFF], 2);
}

// The size a new encoding buffer gets, or 0 when the sum wraps.
uint64_t EncodedCapacity(uint64_t n) {
  if (n > UINT64_MAX / 4) return 0;
  const uint64_t q = n * 4 / 3;
  const uint64_t cap = q + 5 + (q + 4) / kLineChars;
  return cap < n ? 0 : cap;
}

}  // namespace

char* base64_encode(const void* src_v, size_t len, size_t* out_len, char* dst) {
  if (src_v == nullptr && len > 0) return nullptr;
  const uint64_t cap = EncodedCapacity(len);
  if (cap == 0) return nullptr;
  char* out = dst;
  if (out == nullptr) {
    if (cap > UINT32_MAX) return nullptr;
    out = static_cast<char*>(QVAlloc(static_cast<uint32_t>(cap)));
    if (out == nullptr) return nullptr;
  }
  const auto* s = static_cast<const unsigned char*>(src_v);
  char* o = out;
  size_t left = len;
  while (left >= kLineBytes) {
    for (size_t g = 0; g < kLineBytes; g += 3) EncodeGroup(s + g, o + g / 3 * 4);
    o[kLineChars] = '\n';
    o += kLineChars + 1;
    s += kLineBytes;
    left -= kLineBytes;
  }
  if (left > 0) {
    while (left >= 3) {
      EncodeGroup(s, o);
      o += 4;
      s += 3;
      left -= 3;
    }
    if (left > 0) {
      const uint32_t v = (uint32_t{s[0]} << 16) | (left == 2 ? uint32_t{s[1]} << 8 : 0);
      o[0] = kAlphabet[v >> 18];
      o[1] = kAlphabet[(v >> 12) & 63];
      o[2] = left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
      o[3] = '=';
      o += 4;
    }
    *o++ = '\n';
  }
  *o = 0;
  if (out_len != nullptr) *out_len = static_cast<size_t>(o - out);
  return out;
}

unsigned char* base64_decode(const char* src_c, size_t len, size_t* out_len, unsigned char* dst) {
  if (src_c == nullptr || out_len == nullptr) return nullptr;
  const auto* s = reinterpret_cast<const unsigned char*>(src_c);
  size_t count = 0;
  for (size_t i = 0; i < len; i++) count += kT.counts[s[i]];
  if (count == 0 || count % 4 != 0) return nullptr;
  const uint64_t cap = count / 4 * 3;
  unsigned char* out = dst;
  if (out == nullptr) {
    if (cap > UINT32_MAX) return nullptr;
    out = static_cast<unsigned char*>(QVAlloc(static_cast<uint32_t>(cap)));
    if (out == nullptr) return nullptr;
  }
  unsigned char* o = out;
  unsigned char* const o_end = out + cap;
  size_t i = 0;
  bool failed = false;
  for (;;) {
    // Fast path: four alphabet characters in a row.
    while (i + 4 <= len && o_end - o >= 4) {
      const uint32_t v = kT.dec[0][s[i]] | kT.dec[1][s[i + 1]] | kT.dec[2][s[i + 2]] | kT.dec[3][s[i + 3]];
      if (v & (kBad | kPad)) break;
      const uint32_t be = __builtin_bswap32(v << 8);
      std::memcpy(o, &be, 4);  // the fourth byte is overwritten by the next group
      o += 3;
      i += 4;
    }
    // Slow path: one group of the counted characters, skipping the others.
    uint32_t vals[4];
    int got = 0;
    while (got < 4 && i < len) {
      const unsigned char c = s[i++];
      if (kT.counts[c]) vals[got++] = c == '=' ? kPad : kT.dec[3][c];
    }
    if (got == 0) break;  // the count is a multiple of 4: nothing is left over
    int pads = 0;
    for (int k = 0; k < 4; k++) pads += vals[k] == kPad;
    if (pads == 0) {
      const uint32_t v = (vals[0] << 18) | (vals[1] << 12) | (vals[2] << 6) | vals[3];
      o[0] = static_cast<unsigned char>(v >> 16);
      o[1] = static_cast<unsigned char>(v >> 8);
      o[2] = static_cast<unsigned char>(v);
      o += 3;
      continue;
    }
    // "=" may only end the group: "xxx=" keeps two bytes, "xx==" one.
    const bool tail_pad = (pads == 1 && vals[3] == kPad) || (pads == 2 && vals[2] == kPad && vals[3] == kPad);
    if (!tail_pad) {
      failed = true;
      break;
    }
    const uint32_t v = (vals[0] << 18) | (vals[1] << 12) | (pads == 1 ? vals[2] << 6 : 0);
    *o++ = static_cast<unsigned char>(v >> 16);
    if (pads == 1) *o++ = static_cast<unsigned char>(v >> 8);
    break;
  }
  if (failed) {
    if (dst == nullptr) QVFree(out);
    return nullptr;
  }
  *out_len = static_cast<size_t>(o - out);
  return out;
}
