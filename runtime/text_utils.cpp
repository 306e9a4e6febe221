// Wildcard matching, GUID text and trailing-blank stripping.
#include <cstdint>
#include <cstring>

#include "qvutil/text.h"

namespace {

// The -1 for other characters lets strGetGUID skip braces and dashes.
inline int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A limit of 0 means no limit. Otherwise the text is cut to limit bytes first, so blanks that end
// up last after the cut are stripped too.
void StripEnd(char* text, uint32_t limit, bool blanks_only) {
  if (text == nullptr) return;
  size_t len = std::strlen(text);
  if (limit != 0 && limit < len) {
    text[limit] = 0;
    len = limit;
  }
  while (len > 0) {
    const auto c = static_cast<unsigned char>(text[len - 1]);
    // With blanks_only false, bytes 1 to 32 go, tabs and line ends included: "ab", a space and a
    // newline become "ab". With it true, the newline stops the strip at once.
    if (blanks_only ? c != ' ' : (c < 0x01 || c > 0x20)) break;
    text[--len] = 0;
  }
}

}  // namespace

int strCompareWithWildcards(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return -1;
  // "*.*" also matches text without a dot, which the loop below would refuse.
  if (std::strcmp(pattern, "*") == 0 || std::strcmp(pattern, "*.*") == 0) return 0;
  // Greedy glob with one backtrack point: on a mismatch after a "*", the
  // star takes one more character and matching resumes after it. Linear in
  // practice, worst case text x pattern; never exponential.
  const char* t = text;
  const char* p = pattern;
  const char* star = nullptr;
  const char* star_text = nullptr;
  while (*t != 0) {
    if (*p == '*') {
      while (*p == '*') p++;
      if (*p == 0) return 0;
      star = p;
      star_text = t;
      continue;
    }
    if (*p != 0 && (*p == '?' || *p == *t)) {
      p++;
      t++;
      continue;
    }
    if (star == nullptr) return -1;
    // For "aab" against "*ab", the second "a" fails against "b", so the pattern returns to "ab"
    // and the text resumes at its second character, which matches.
    p = star;
    t = ++star_text;
  }
  while (*p == '*') p++;
  // The text is used up, so whatever remains of the pattern may only be stars.
  return *p == 0 ? 0 : -1;
}

void strGetGUID(void* guid16, const char* text) {
  if (guid16 == nullptr) return;
  auto* g = static_cast<unsigned char*>(guid16);
  std::memset(g, 0, 16);
  if (text == nullptr) return;
  int k = 0;
  for (const char* p = text; *p != 0 && k < 32; p++) {
    const int v = HexValue(static_cast<unsigned char>(*p));
    if (v < 0) continue;
    // The first digit of a pair is the high half, and bytes keep the text's order: "{1a-2" gives
    // 0x1a, 0x20 and then zeros.
    g[k / 2] = static_cast<unsigned char>(g[k / 2] | (k % 2 == 0 ? v << 4 : v));
    k++;
  }
}

// Set flag bits leave parts out: 1 the braces, 2 the dashes. The full form needs 39 bytes from
// start on, terminator included; the bare digits need 33.
void strSetGUID(char* text, const void* guid16, uint32_t start, int flags) {
  if (text == nullptr || guid16 == nullptr) return;
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* g = static_cast<const unsigned char*>(guid16);
  const bool braces = (flags & 1) == 0;
  const bool dashes = (flags & 2) == 0;
  char* o = text + start;
  if (braces) *o++ = '{';
  for (int i = 0; i < 16; i++) {
    if (dashes && (i == 4 || i == 6 || i == 8 || i == 10)) *o++ = '-';
    *o++ = kHex[g[i] >> 4];
    *o++ = kHex[g[i] & 15];
  }
  if (braces) *o++ = '}';
  *o = 0;
}

void strStripEnd(char* text, uint32_t limit) { StripEnd(text, limit, false); }

// Strips spaces only, so a trailing tab or line end stays.
void strStripEndSAFE(char* text, uint32_t limit) { StripEnd(text, limit, true); }
