// base64 with the library's line layout: a line feed after every 72
// characters and after a non-empty last line.
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  for (int k = 0; k < 4; k++) t.dec[k][static_cast<unsigned char>('=')] = kPad;
  t.counts[static_cast<unsigned char>('=')] = 1;
  return t;
}

constexpr Tables kT = MakeTables();

// Values stored most significant byte first, whatever the host order.
inline uint32_t BigEndian32(uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return __builtin_bswap32(v);
#else
  return v;
#endif
}
inline uint16_t BigEndian16(uint16_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return __builtin_bswap16(v);
#else
  return v;
#endif
}

inline void EncodeGroup(const unsigned char* s, char* o) {
  const uint32_t v = (uint32_t{s[0]} << 16) | (uint32_t{s[1]} << 8) | s[2];
  std::memcpy(o, kT.pair[v >> 12], 2);
  std::memcpy(o + 2, kT.pair[v & 0xFFF], 2);
}

#if defined(__SSE2__)
inline __m128i InRange(__m128i x, unsigned char lo, unsigned char n) {
  const __m128i t = _mm_sub_epi8(x, _mm_set1_epi8(static_cast<char>(lo)));
  return _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(static_cast<char>(n - 1))), t);
}
#endif

// The characters that count (alphabet and "="): sixteen at a time where the
// processor allows, since this pass reads the whole input before decoding.
size_t CountCharacters(const unsigned char* s, size_t len) {
  size_t count = 0, i = 0;
#if defined(__SSE2__)
  while (len - i >= 16) {
    __m128i acc = _mm_setzero_si128();
    // Per-byte counters hold at most 255 before they are summed.
    for (int k = 0; k < 255 && len - i >= 16; k++, i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      __m128i m = _mm_or_si128(InRange(x, 'A', 26), InRange(x, 'a', 26));
      m = _mm_or_si128(m, InRange(x, '0', 10));
      m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8('+')));
      m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8('/')));
      m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8('=')));
      acc = _mm_sub_epi8(acc, m);  // m is -1 where a character counts
    }
    const __m128i sums = _mm_sad_epu8(acc, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < len; i++) count += kT.counts[s[i]];
  return count;
}

// Six input bytes (read as eight) to eight characters.
inline void EncodeTwoGroups(const unsigned char* s, char* o) {
  uint64_t raw;
  std::memcpy(&raw, s, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  raw = __builtin_bswap64(raw);
#endif
  const uint64_t x = raw >> 16;  // the first six bytes, most significant first
  std::memcpy(o, kT.pair[(x >> 36) & 0xFFF], 2);
  std::memcpy(o + 2, kT.pair[(x >> 24) & 0xFFF], 2);
  std::memcpy(o + 4, kT.pair[(x >> 12) & 0xFFF], 2);
  std::memcpy(o + 6, kT.pair[x & 0xFFF], 2);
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
  // Whole lines while two more input bytes follow the line, so that each
  // eight-byte load (six bytes used) stays inside the input.
  while (left >= kLineBytes + 2) {
    for (size_t g = 0; g < kLineBytes; g += 6) EncodeTwoGroups(s + g, o + g / 3 * 4);
    o[kLineChars] = '\n';
    o += kLineChars + 1;
    s += kLineBytes;
    left -= kLineBytes;
  }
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
  unsigned char* out = dst;
  uint64_t allocated = 0;
  if (out == nullptr) {
    // One pass over the text, counting while decoding: a new buffer gets
    // the room the text's length allows (never less than count / 4 * 3)
    // and is trimmed afterwards when that was much too much.
    allocated = len / 4 * 3;
    if (allocated > UINT32_MAX) {
      const size_t count = CountCharacters(s, len);
      if (count == 0 || count % 4 != 0 || count / 4 * 3 > UINT32_MAX) return nullptr;
      allocated = count / 4 * 3;
    }
    if (allocated == 0) return nullptr;  // fewer than four characters
    out = static_cast<unsigned char*>(QVAlloc(static_cast<uint32_t>(allocated)));
    if (out == nullptr) return nullptr;
  }
  // Every store below writes exactly the bytes decoded, so the output never
  // exceeds count / 4 * 3 even before the count is known.
  unsigned char* o = out;
  size_t i = 0, counted = 0;
  bool failed = false;
  for (;;) {
    // Fast path: alphabet characters in groups of four; a line feed between
    // groups (where the encoder puts them) is skipped on the way.
    while (i + 4 <= len) {
      if (s[i] == '\n') {
        i++;
        continue;
      }
      if (i + 8 <= len) {
        const uint32_t a = kT.dec[0][s[i]] | kT.dec[1][s[i + 1]] | kT.dec[2][s[i + 2]] | kT.dec[3][s[i + 3]];
        const uint32_t b = kT.dec[0][s[i + 4]] | kT.dec[1][s[i + 5]] | kT.dec[2][s[i + 6]] | kT.dec[3][s[i + 7]];
        if (((a | b) & (kBad | kPad)) == 0) {
          const uint32_t hi = BigEndian32((a << 8) | (b >> 16));
          const uint16_t lo = BigEndian16(static_cast<uint16_t>(b));
          std::memcpy(o, &hi, 4);
          std::memcpy(o + 4, &lo, 2);
          o += 6;
          i += 8;
          counted += 8;
          continue;
        }
      }
      const uint32_t v = kT.dec[0][s[i]] | kT.dec[1][s[i + 1]] | kT.dec[2][s[i + 2]] | kT.dec[3][s[i + 3]];
      if (v & (kBad | kPad)) break;
      const uint16_t hi = BigEndian16(static_cast<uint16_t>(v >> 8));
      std::memcpy(o, &hi, 2);
      o[2] = static_cast<unsigned char>(v);
      o += 3;
      i += 4;
      counted += 4;
    }
    // Slow path: one group of the counted characters, skipping the others.
    uint32_t vals[4];
    int got = 0;
    while (got < 4 && i < len) {
      const unsigned char c = s[i++];
      if (kT.counts[c]) vals[got++] = c == '=' ? kPad : kT.dec[3][c];
    }
    counted += static_cast<size_t>(got);
    if (got < 4) break;  // end of the text; a partial group fails the count test below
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
  // Whatever follows a padded group still counts toward the length test.
  const size_t count = counted + CountCharacters(s + i, len - i);
  if (failed || count == 0 || count % 4 != 0) {
    if (dst == nullptr) QVFree(out);
    return nullptr;
  }
  const size_t produced = static_cast<size_t>(o - out);
  if (dst == nullptr && produced + 4096 < allocated && produced < allocated / 2) {
    void* smaller = QVReAlloc(out, static_cast<uint32_t>(produced ? produced : 1));
    if (smaller != nullptr) out = static_cast<unsigned char*>(smaller);
  }
  *out_len = produced;
  return out;
}
