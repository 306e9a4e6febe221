// Converters between UTF-8, UTF-16, single-byte text and code pages.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "qvutil/text.h"

namespace {

// ---- UTF-8 to UTF-16 ----

// Stray bytes: the UTF16 form drops them, the wchar form keeps them as units
// of the same value so that Latin-1 text handed in by mistake stays visible.
template <typename Unit, bool kKeepStray>
int Utf8ToUtf16(Unit* dst, const char* src_chars, int n) {
  if (n < 1) return 1;
  if (dst == nullptr || src_chars == nullptr) return 0;
  const auto* src = reinterpret_cast<const unsigned char*>(src_chars);
  const size_t end = static_cast<size_t>(n);
  size_t i = 0, o = 0;
  int ok = 1;
  auto is_cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  while (i < end) {
    const unsigned char b = src[i];
    if (b < 0x80) {
      dst[o++] = static_cast<Unit>(b);
      if (b == 0) return ok;
      i++;
      continue;
    }
    if (b >= 0xC0 && b <= 0xEF) {
      const size_t need = b >= 0xE0 ? 2 : 1;
      // A sequence cut by the bound or the terminator ends the text: the
      // bytes after either are not ours to read.
      bool cut = false;
      for (size_t k = 1; k <= need; k++) {
        if (i + k >= end || src[i + k] == 0) {
          cut = true;
          break;
        }
      }
      if (cut) {
        ok = 0;
        break;
      }
      uint32_t u;
      if (need == 1) {
        if (!is_cont(src[i + 1])) ok = 0;
        u = ((b & 0x1Fu) << 6) | (src[i + 1] & 0x3Fu);
      } else {
        if (!is_cont(src[i + 1]) || !is_cont(src[i + 2])) ok = 0;
        u = ((b & 0x0Fu) << 12) | ((src[i + 1] & 0x3Fu) << 6) | (src[i + 2] & 0x3Fu);
      }
      dst[o++] = static_cast<Unit>(u);
      i += need + 1;
      continue;
    }
    if (b >= 0xF0 && b <= 0xF4) {
      bool cut = false;
      for (size_t k = 1; k <= 3; k++) {
        if (i + k >= end || src[i + k] == 0) {
          cut = true;
          break;
        }
      }
      if (cut) {
        ok = 0;
        break;
      }
      if (is_cont(src[i + 1]) && is_cont(src[i + 2]) && is_cont(src[i + 3])) {
        const uint32_t cp =
            ((b & 0x07u) << 18) | ((src[i + 1] & 0x3Fu) << 12) | ((src[i + 2] & 0x3Fu) << 6) | (src[i + 3] & 0x3Fu);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
          // Four input bytes give two units: the output stays within n + 1.
          dst[o++] = static_cast<Unit>(0xD800 + ((cp - 0x10000) >> 10));
          dst[o++] = static_cast<Unit>(0xDC00 + ((cp - 0x10000) & 0x3FF));
          i += 4;
          continue;
        }
      }
      ok = 0;  // malformed: the lead is a stray byte, the rest is read anew
    }
    if (kKeepStray) dst[o++] = static_cast<Unit>(b);
    i++;
  }
  dst[o] = 0;
  return ok;
}

// ---- UTF-16 to UTF-8 ----

inline bool IsHigh(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLow(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Encodes one character from src (advancing it) into out; answers the byte
// count (0 for the dropped unit 0xFFFF). limit bounds the units readable
// (for a pair) from src.
template <typename Unit>
size_t EncodeOne(const Unit*& src, size_t units_left, unsigned char out[4]) {
  const uint32_t u = static_cast<uint16_t>(*src);
  if (IsHigh(u) && units_left >= 2 && IsLow(static_cast<uint16_t>(src[1]))) {
    const uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (static_cast<uint16_t>(src[1]) - 0xDC00u);
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    src += 2;
    return 4;
  }
  src++;
  if (u < 0x80) {
    out[0] = static_cast<unsigned char>(u);
    return 1;
  }
  if (u < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    return 2;
  }
  if (u == 0xFFFF) return 0;
  out[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
  out[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
  return 3;
}

template <typename Unit>
int Utf16ToUtf8(char* dst, const Unit* src, int n) {
  if (n < 1) return 1;
  if (src == nullptr) return dst == nullptr ? 1 : (dst[0] = 0, 1);
  unsigned char bytes[4];
  if (dst == nullptr) {
    // Measure: n bounds the units examined; the terminator counts one byte.
    const Unit* p = src;
    const Unit* end = src + n;
    int64_t count = 0;
    while (p < end) {
      if (*p == 0) {
        count++;
        break;
      }
      count += static_cast<int64_t>(EncodeOne(p, static_cast<size_t>(end - p), bytes));
    }
    count += 1;
    return count > INT32_MAX ? INT32_MAX : static_cast<int>(count);
  }
  // Write: one byte is always kept for the terminator, and the first
  // character that does not fit ends the text, so a later shorter character
  // never lands after a dropped one.
  const size_t room = static_cast<size_t>(n) - 1;
  size_t o = 0;
  const Unit* p = src;
  while (*p != 0) {
    const Unit* next = p;
    const size_t k = EncodeOne(next, 2, bytes);
    if (o + k > room) break;
    std::memcpy(dst + o, bytes, k);
    o += k;
    p = next;
  }
  dst[o] = 0;
  return 1;
}

// ---- single-byte text ----

template <typename Unit>
int Utf16ToAnsi(char* dst, const Unit* src, int n) {
  if (n < 1 || dst == nullptr || src == nullptr) return 0;
  for (int i = 0; i < n; i++) {
    dst[i] = static_cast<char>(static_cast<uint16_t>(src[i]) & 0xFF);
    if (src[i] == 0) return i;
  }
  return n;
}

inline bool InRange(unsigned char b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; }

template <typename Unit>
int AnsiToUtf16(Unit* dst, const char* src_chars, int n) {
  if (n < 1) return 1;
  if (dst == nullptr || src_chars == nullptr) return 1;
  const auto* s = reinterpret_cast<const unsigned char*>(src_chars);
  bool looks_utf8 = false;
  int i = 0;
  for (; i < n - 1 && s[i] != 0; i++) {
    const unsigned char b = s[i];
    dst[i] = static_cast<Unit>(b);
    if (looks_utf8 || !InRange(b, 0x80, 0xBF)) continue;
    if (i >= 1 && InRange(s[i - 1], 0xC2, 0xDF))
      looks_utf8 = true;
    else if (i >= 2 && InRange(s[i - 1], 0x80, 0xBF) && InRange(s[i - 2], 0xE0, 0xEF))
      looks_utf8 = true;
    else if (i >= 3 && InRange(s[i - 1], 0x80, 0xBF) && InRange(s[i - 2], 0x90, 0xBF) && InRange(s[i - 3], 0xF0, 0xF4))
      looks_utf8 = true;
  }
  dst[i] = 0;
  return looks_utf8 ? 0 : 1;
}

// ---- code pages ----

// Windows-1252 code points of 0x80-0x9F; the five bytes Windows leaves
// unassigned keep their own value.
constexpr uint16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr const char* kUtf16Host = "UTF-16LE";
#else
constexpr const char* kUtf16Host = "UTF-16BE";
#endif

// The character set of the user's default locale, read from the environment
// without touching the process locale.
void DefaultCharset(char* out, size_t cap) {
  std::snprintf(out, cap, "%s", "UTF-8");
  locale_t loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return;
  const char* cs = nl_langinfo_l(CODESET, loc);
  if (cs != nullptr && *cs != 0) std::snprintf(out, cap, "%s", cs);
  freelocale(loc);
}

void CurrentCharset(char* out, size_t cap) {
  // nl_langinfo follows the calling thread's locale (uselocale) when one is
  // set, else the process locale.
  const char* cs = nl_langinfo(CODESET);
  std::snprintf(out, cap, "%s", cs != nullptr && *cs != 0 ? cs : "ANSI_X3.4-1968");
}

template <typename Unit>
void IconvToUtf16(Unit* dst, const char* src, int len, const char* charset) {
  const size_t cap_units = static_cast<size_t>(len) - 1;  // one unit for the terminator
  size_t out_units = 0;
  iconv_t cd = iconv_open(kUtf16Host, charset);
  if (cd != reinterpret_cast<iconv_t>(-1)) {
    char* in = const_cast<char*>(src);
    size_t in_left = std::strlen(src);
    char* out = reinterpret_cast<char*>(dst);
    size_t out_left = cap_units * sizeof(Unit);
    // Stops at an unmappable or cut sequence, or when dst is full; iconv
    // never splits a surrogate pair across the end of the room.
    iconv(cd, &in, &in_left, &out, &out_left);
    out_units = (cap_units * sizeof(Unit) - out_left) / sizeof(Unit);
    iconv_close(cd);
  }
  dst[out_units] = 0;
}

template <typename Unit>
void CodePageToUtf16(Unit* dst, const char* src, int len, int codepage) {
  if (len < 1 || dst == nullptr) return;
  if (src == nullptr) {
    dst[0] = 0;
    return;
  }
  if (codepage == 5) {
    const auto* s = reinterpret_cast<const unsigned char*>(src);
    int i = 0;
    for (; i < len - 1 && s[i] != 0; i++)
      dst[i] = static_cast<Unit>(s[i] >= 0x80 && s[i] <= 0x9F ? kCp1252High[s[i] - 0x80] : s[i]);
    dst[i] = 0;
    return;
  }
  char charset[64];
  switch (codepage) {
    case 1:
      std::snprintf(charset, sizeof charset, "%s", "UTF-8");
      break;
    case 2:
      // A UTF-16 "locale" is no byte-string character set: the runtime
      // rejects it, and the current locale stays in force.
      CurrentCharset(charset, sizeof charset);
      break;
    case 3:
      std::snprintf(charset, sizeof charset, "%s", "CP850");
      break;
    case 4:
      std::snprintf(charset, sizeof charset, "%s", "CP860");
      break;
    default:
      DefaultCharset(charset, sizeof charset);
      break;
  }
  IconvToUtf16(dst, src, len, charset);
}

char* MapCase(char* text, uint64_t n, int (*map)(int)) {
  if (text == nullptr) return nullptr;
  for (uint64_t i = 0; i < n && text[i] != 0; i++)
    text[i] = static_cast<char>(map(static_cast<unsigned char>(text[i])));
  return text;
}

}  // namespace

int qvStr_ANSI_to_UTF16(uint16_t* dst, const char* src, int n) { return AnsiToUtf16(dst, src, n); }

int qvStr_ANSI_to_wchar(qvwchar* dst, const char* src, int n) { return AnsiToUtf16(dst, src, n); }

void qvStr_CodePage_to_UTF16(uint16_t* dst, const char* src, int len, int codepage) {
  CodePageToUtf16(dst, src, len, codepage);
}

void qvStr_CodePage_to_wchar(qvwchar* dst, const char* src, int len, int codepage) {
  CodePageToUtf16(dst, src, len, codepage);
}

int qvStr_UTF16_to_ANSI(char* dst, const uint16_t* src, int n) { return Utf16ToAnsi(dst, src, n); }

int qvStr_UTF16_to_UTF8(char* dst, const uint16_t* src, int n) { return Utf16ToUtf8(dst, src, n); }

int qvStr_UTF16_to_wchar(qvwchar* dst, const uint16_t* src, int n) {
  if (n < 1 || dst == nullptr) return 1;
  int i = 0;
  if (src != nullptr)
    for (; i < n - 1 && src[i] != 0; i++) dst[i] = static_cast<qvwchar>(src[i]);
  dst[i] = 0;
  return 1;
}

int qvStr_UTF32_to_wchar(qvwchar* dst, const uint32_t* src, int n) {
  if (n < 1 || dst == nullptr || src == nullptr) return 0;
  const size_t room = static_cast<size_t>(n);
  size_t o = 0;
  int ok = 1;
  for (; *src != 0; src++) {
    uint32_t cp = *src;
    if (cp > 0x10FFFF) {
      ok = 0;
      cp = 0xFFFD;
    }
    const size_t k = cp >= 0x10000 ? 2 : 1;
    if (o + k > room) break;
    if (k == 2) {
      dst[o++] = static_cast<qvwchar>(0xD800 + ((cp - 0x10000) >> 10));
      dst[o++] = static_cast<qvwchar>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      dst[o++] = static_cast<qvwchar>(cp);
    }
  }
  if (o < room) dst[o] = 0;
  return ok;
}

int qvStr_UTF8_to_UTF16(uint16_t* dst, const char* src, int n) { return Utf8ToUtf16<uint16_t, false>(dst, src, n); }

int qvStr_UTF8_to_wchar(qvwchar* dst, const char* src, int n) { return Utf8ToUtf16<qvwchar, true>(dst, src, n); }

int qvStr_wchar_to_ANSI(char* dst, const qvwchar* src, int n) { return Utf16ToAnsi(dst, src, n); }

int qvStr_wchar_to_UTF8(char* dst, const qvwchar* src, int n) { return Utf16ToUtf8(dst, src, n); }

char* qvStrToLower(char* text) { return MapCase(text, UINT64_MAX, ::tolower); }

char* qvStrToLowerN(char* text, uint32_t n) { return MapCase(text, n, ::tolower); }

char* qvStrToUpper(char* text) { return MapCase(text, UINT64_MAX, ::toupper); }

char* qvStrToUpperN(char* text, uint32_t n) { return MapCase(text, n, ::toupper); }

qvwchar* qvwstrcpy(qvwchar* dst, const qvwchar* src) {
  if (dst == nullptr || src == nullptr) return dst;
  size_t i = 0;
  for (; src[i] != 0; i++) dst[i] = src[i];
  dst[i] = 0;
  return dst;
}

uint32_t qvwstrlen(const qvwchar* text) {
  if (text == nullptr) return 0;
  uint32_t n = 0;
  while (text[n] != 0) n++;
  return n;
}
