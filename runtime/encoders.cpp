// Escape, hexadecimal, URL and XML coders. They write into a destination
// that the caller sizes and answer the length written.
#include <cstdint>
#include <cstring>

#include "qvutil/text.h"

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

inline int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes a query name or value cannot carry as they are. Besides the
// characters that change how a query is split or read ("&", "=", "#", ";",
// "?", "+" as a blank), "/" and the backslash are encoded for the cloud
// signatures this coder exists for, and the blank because a request line
// cannot hold one. "%" is kept: values handed in already encoded (a SAS
// signature with %2B) must pass unchanged.
struct UrlTable {
  bool keep[256];
};

constexpr UrlTable MakeUrlTable() {
  UrlTable t{};
  for (int c = 0x21; c <= 0x7E; c++) t.keep[c] = true;
  for (unsigned char c : {'"', '#', '&', '+', '/', ';', '=', '?', '\\'}) t.keep[c] = false;
  return t;
}

constexpr UrlTable kUrl = MakeUrlTable();

size_t EncodeParamRange(const char* s, size_t n, char* o) {
  size_t w = 0;
  for (size_t i = 0; i < n; i++) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (kUrl.keep[c]) {
      o[w++] = static_cast<char>(c);
    } else {
      o[w++] = '%';
      o[w++] = kUpperHex[c >> 4];
      o[w++] = kUpperHex[c & 15];
    }
  }
  return w;
}

struct XmlEntity {
  char ch;
  const char* text;
  size_t len;
};
constexpr XmlEntity kXml[] = {
    {'"', "&quot;", 6}, {'&', "&amp;", 5}, {'\'', "&apos;", 6}, {'<', "&lt;", 4}, {'>', "&gt;", 4}};

}  // namespace

int qvDecodeEscapeString(const char* src, char* dst) {
  if (src == nullptr || dst == nullptr) return 0;
  size_t w = 0;
  for (size_t i = 0; src[i] != 0;) {
    if (src[i] != '\\' || src[i + 1] == 0) {
      dst[w++] = src[i++];
      continue;
    }
    const char e = src[i + 1];
    const char* simple = std::strchr("\"\\nrt", e);
    if (simple != nullptr) {
      dst[w++] = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
      i += 2;
      continue;
    }
    if (e == 'x') {
      const int hi = HexValue(static_cast<unsigned char>(src[i + 2]));
      const int lo = hi < 0 ? -1 : HexValue(static_cast<unsigned char>(src[i + 3]));
      if (lo >= 0) {
        dst[w++] = static_cast<char>(hi << 4 | lo);
        i += 4;
        continue;
      }
    }
    dst[w++] = src[i++];  // the backslash; the next character is read normally
  }
  dst[w] = 0;
  return static_cast<int>(w);
}

int qvDecodeHEXString(const char* text, void* dst_v, uint32_t* count) {
  if (count == nullptr) return -1;
  if (text == nullptr) {
    *count = 0;
    return -1;
  }
  const size_t len = std::strlen(text);
  for (size_t i = 0; i < len; i++) {
    if (HexValue(static_cast<unsigned char>(text[i])) < 0) {
      *count = 0;
      return -1;
    }
  }
  if (len > UINT32_MAX - 1) {
    *count = 0;
    return -1;
  }
  *count = static_cast<uint32_t>((len + 1) / 2);
  if (dst_v == nullptr) return 0;
  auto* dst = static_cast<unsigned char*>(dst_v);
  size_t i = 0, o = 0;
  if (len % 2 == 1) dst[o++] = static_cast<unsigned char>(HexValue(static_cast<unsigned char>(text[i++])));
  for (; i < len; i += 2)
    dst[o++] = static_cast<unsigned char>(HexValue(static_cast<unsigned char>(text[i])) << 4 |
                                          HexValue(static_cast<unsigned char>(text[i + 1])));
  return 0;
}

int qvDecodeURLString(const char* src, char* dst) {
  if (src == nullptr || dst == nullptr) return 0;
  size_t w = 0;
  for (size_t i = 0; src[i] != 0;) {
    const char c = src[i];
    if (c == '%') {
      const int hi = HexValue(static_cast<unsigned char>(src[i + 1]));
      const int lo = hi < 0 ? -1 : HexValue(static_cast<unsigned char>(src[i + 2]));
      if (lo >= 0) {
        dst[w++] = static_cast<char>(hi << 4 | lo);
        i += 3;
        continue;
      }
    }
    dst[w++] = c == '/' ? '\\' : c;
    i++;
  }
  dst[w] = 0;
  return static_cast<int>(w);
}

int qvDecodeXMLString(const char* src, char* dst) {
  if (src == nullptr || dst == nullptr) return 0;
  size_t w = 0;
  for (size_t i = 0; src[i] != 0;) {
    if (src[i] == '&') {
      bool done = false;
      for (const XmlEntity& e : kXml) {
        if (std::strncmp(src + i, e.text, e.len) == 0) {
          dst[w++] = e.ch;
          i += e.len;
          done = true;
          break;
        }
      }
      if (done) continue;
    }
    dst[w++] = src[i++];
  }
  dst[w] = 0;
  return static_cast<int>(w);
}

int qvEncodeEscapeString(const char* src, char* dst) {
  if (src == nullptr || dst == nullptr) return 0;
  size_t w = 0;
  for (size_t i = 0; src[i] != 0; i++) {
    const auto c = static_cast<unsigned char>(src[i]);
    if (c >= 0x20 && c <= 0x7E && c != '\\' && c != '"') {
      dst[w++] = static_cast<char>(c);
      continue;
    }
    dst[w++] = '\\';
    switch (c) {
      case '\t':
        dst[w++] = 't';
        break;
      case '\n':
        dst[w++] = 'n';
        break;
      case '\r':
        dst[w++] = 'r';
        break;
      case '"':
      case '\\':
        dst[w++] = static_cast<char>(c);
        break;
      default:
        dst[w++] = 'x';
        dst[w++] = kUpperHex[c >> 4];
        dst[w++] = kUpperHex[c & 15];
        break;
    }
  }
  dst[w] = 0;
  return static_cast<int>(w);
}

int qvEncodeHEXString(const void* bytes_v, uint32_t count, char* dst) {
  if ((bytes_v == nullptr && count > 0) || dst == nullptr) return -1;
  const auto* b = static_cast<const unsigned char*>(bytes_v);
  for (uint32_t i = 0; i < count; i++) {
    dst[2 * size_t{i}] = kLowerHex[b[i] >> 4];
    dst[2 * size_t{i} + 1] = kLowerHex[b[i] & 15];
  }
  dst[2 * size_t{count}] = 0;
  return 0;
}

int qvEncodeURLParam(const char* src, char* dst) {
  if (src == nullptr || dst == nullptr) return 0;
  const size_t w = EncodeParamRange(src, std::strlen(src), dst);
  dst[w] = 0;
  return static_cast<int>(w);
}

int qvEncodeURLString(const char* url, char* dst) {
  if (url == nullptr || dst == nullptr) return 0;
  // Works on ranges of the caller's text and never writes to it: callers
  // pass literals and shared paths.
  const char* q = std::strchr(url, '?');
  if (q == nullptr) {
    const size_t n = std::strlen(url);
    std::memmove(dst, url, n + 1);
    return static_cast<int>(n);
  }
  size_t w = static_cast<size_t>(q - url);
  std::memmove(dst, url, w);
  dst[w++] = '?';
  bool first_param = true;
  const char* p = q + 1;
  while (*p != 0) {
    const char* amp = std::strchr(p, '&');
    const char* end = amp != nullptr ? amp : p + std::strlen(p);
    if (end > p) {  // empty parameters are dropped
      if (!first_param) dst[w++] = '&';
      first_param = false;
      size_t trailing = 0;
      while (trailing < static_cast<size_t>(end - p) && end[-1 - static_cast<ptrdiff_t>(trailing)] == '=') trailing++;
      // Pieces between "=", empty ones dropped: the first is the name, the
      // others are joined by an encoded "=".
      int piece = 0;
      const char* s = p;
      while (s < end) {
        const char* eq = static_cast<const char*>(std::memchr(s, '=', static_cast<size_t>(end - s)));
        const char* pe = eq != nullptr ? eq : end;
        if (pe > s) {
          if (piece == 1) dst[w++] = '=';
          if (piece > 1) {
            std::memcpy(dst + w, "%3D", 3);
            w += 3;
          }
          w += EncodeParamRange(s, static_cast<size_t>(pe - s), dst + w);
          piece++;
        }
        s = eq != nullptr ? eq + 1 : end;
      }
      // With a name alone, the first trailing "=" is the separator, not
      // part of the value: "a=" stays "a=" rather than gaining a value "=".
      if (piece <= 1) {
        dst[w++] = '=';
        if (piece == 1 && trailing > 0) trailing--;
      }
      for (size_t k = 0; k < trailing; k++) {
        std::memcpy(dst + w, "%3D", 3);
        w += 3;
      }
    }
    if (amp == nullptr) break;
    p = amp + 1;
  }
  dst[w] = 0;
  return static_cast<int>(w);
}

int qvEncodeXMLString(const char* src, char* dst) {
  if (src == nullptr || dst == nullptr) return 0;
  size_t w = 0;
  for (size_t i = 0; src[i] != 0; i++) {
    const XmlEntity* hit = nullptr;
    for (const XmlEntity& e : kXml)
      if (e.ch == src[i]) hit = &e;
    if (hit != nullptr) {
      std::memcpy(dst + w, hit->text, hit->len);
      w += hit->len;
    } else {
      dst[w++] = src[i];
    }
  }
  dst[w] = 0;
  return static_cast<int>(w);
}
