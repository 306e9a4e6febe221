// Standard-string forms of the character-set converters, and wide numbers.
#include <cxxabi.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qvutil/memory.h"
#include "qvutil/text.h"

namespace {

// Every export below builds standard strings, which may throw; none may let
// an exception reach a host.
template <typename T, typename F>
T NoThrow(F&& f) {
  try {
    return f();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return T();
  }
}

std::u16string Utf8BytesToWide(const char* text, size_t len) {
  if (text == nullptr) return {};
  // One unit per input byte at most, plus the terminator.
  if (len >= (UINT32_MAX / sizeof(qvwchar)) - 1 || len > INT_MAX) return {};
  auto* buf = static_cast<qvwchar*>(QVAlloc(static_cast<uint32_t>((len + 1) * sizeof(qvwchar))));
  if (buf == nullptr) return {};
  buf[0] = 0;
  qvStr_UTF8_to_wchar(buf, text, static_cast<int>(len));
  buf[len] = 0;
  std::u16string out;
  try {
    out.assign(buf);
  } catch (...) {
    QVFree(buf);
    throw;
  }
  QVFree(buf);
  return out;
}

std::string WideUnitsToString(const qvwchar* text, size_t len) {
  if (text == nullptr) return {};
  if (len > INT_MAX / 4) return {};
  const int units = static_cast<int>(len) + 1;  // the terminator is examined too
  const int size = qvStr_wchar_to_UTF8(nullptr, text, units);
  auto* buf = static_cast<char*>(QVAlloc(static_cast<uint32_t>(size)));
  if (buf == nullptr) return {};
  qvStr_wchar_to_UTF8(buf, text, size);
  std::string out;
  try {
    out.assign(buf);
  } catch (...) {
    QVFree(buf);
    throw;
  }
  QVFree(buf);
  return out;
}

// Only units below 0x100 go through the C library's mapping: it knows
// single bytes only, and anything above would be truncated into one.
std::u16string MapWideCase(const std::u16string& text, int (*map)(int)) {
  std::u16string out(text);
  for (char16_t& u : out)
    if (u < 0x100) u = static_cast<char16_t>(map(static_cast<unsigned char>(u)) & 0xFF);
  return out;
}

enum class NumKind { kInt, kDouble };

// Checks that a printf format holds exactly one conversion of the given
// kind (plus any number of "%%") and rewrites its length modifier into the
// one the argument needs, so that a format written for another platform's
// integer sizes ("%ld", "%I64d") reads the argument correctly. Answers
// false for anything else: a second conversion, "*", "%n", "%s".
bool NormaliseFormat(const std::string& in, NumKind kind, const char* length, std::string& out) {
  out.clear();
  int conversions = 0;
  for (size_t i = 0; i < in.size(); i++) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (i + 1 < in.size() && in[i + 1] == '%') {
      out += "%%";
      i++;
      continue;
    }
    size_t j = i + 1;
    std::string spec = "%";
    while (j < in.size() && std::strchr("-+ #0'", in[j]) != nullptr) spec += in[j++];
    while (j < in.size() && std::isdigit(static_cast<unsigned char>(in[j]))) spec += in[j++];
    if (j < in.size() && in[j] == '.') {
      spec += in[j++];
      while (j < in.size() && std::isdigit(static_cast<unsigned char>(in[j]))) spec += in[j++];
    }
    // Length modifiers of either platform: h hh l ll L q j z t, I, I32, I64.
    while (j < in.size() && std::strchr("hlLqjzt", in[j]) != nullptr) j++;
    if (j < in.size() && in[j] == 'I') {
      j++;
      if (in.compare(j, 2, "64") == 0 || in.compare(j, 2, "32") == 0) j += 2;
    }
    if (j >= in.size()) return false;
    const char conv = in[j];
    const char* allowed = kind == NumKind::kInt ? "diouxX" : "fFeEgGaA";
    if (std::strchr(allowed, conv) == nullptr) return false;
    if (++conversions > 1) return false;
    out += spec;
    out += length;
    out += conv;
    i = j;
  }
  return conversions == 1;
}

std::string FormatToNarrow(const qvwchar* format) {
  if (format == nullptr) return {};
  return WideUnitsToString(format, qvwstrlen(format));
}

// Widens the formatted text and keeps at most `units` units, never cutting
// a surrogate pair in two.
std::u16string WidenLimited(const char* text, size_t units) {
  std::u16string w = Utf8BytesToWide(text, std::strlen(text));
  if (w.size() > units) {
    size_t cut = units;
    if (cut > 0 && w[cut - 1] >= 0xD800 && w[cut - 1] <= 0xDBFF) cut--;
    w.resize(cut);
  }
  return w;
}

constexpr size_t kFormatRoom = 512;

template <typename V>
std::u16string NumberToWide(V value, const qvwchar* format, NumKind kind, const char* length, size_t units) {
  std::string fmt;
  if (!NormaliseFormat(FormatToNarrow(format), kind, length, fmt)) return {};
  char buf[kFormatRoom];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int n = std::snprintf(buf, sizeof buf, fmt.c_str(), value);
#pragma GCC diagnostic pop
  if (n < 0) return {};
  return WidenLimited(buf, units);
}

std::string Narrow(const std::u16string& text) { return WideUnitsToString(text.c_str(), text.size()); }

}  // namespace

std::u16string doubleToWStr(double value, const qvwchar* format) {
  return NoThrow<std::u16string>([&] { return NumberToWide(value, format, NumKind::kDouble, "", 100); });
}

std::u16string intToWStr(int value, const qvwchar* format) {
  return NoThrow<std::u16string>([&] { return NumberToWide(value, format, NumKind::kInt, "", 20); });
}

std::u16string longLongToWStr(long long value, const qvwchar* format) {
  return NoThrow<std::u16string>([&] { return NumberToWide(value, format, NumKind::kInt, "ll", 20); });
}

std::u16string stringToWide(const char* text) {
  return NoThrow<std::u16string>([&] { return text ? Utf8BytesToWide(text, std::strlen(text)) : std::u16string(); });
}

std::u16string stringToWide(const unsigned char* text) { return stringToWide(reinterpret_cast<const char*>(text)); }

std::u16string stringToWide(const std::string& text) {
  return NoThrow<std::u16string>([&] { return Utf8BytesToWide(text.data(), text.size()); });
}

void ULONGToString(int32_t value, uint32_t width, char* dst) {
  if (dst == nullptr) return;
  // "%0*d" puts the sign before the padding and counts it in the width.
  const int w = static_cast<int>(width > 10 ? 10 : width);
  std::snprintf(dst, 12, "%0*d", w, static_cast<int>(value));
}

double wideToDouble(const qvwchar* text) {
  return NoThrow<double>([&] {
    if (text == nullptr) return 0.0;
    return std::strtod(WideUnitsToString(text, qvwstrlen(text)).c_str(), nullptr);
  });
}

double wideToDouble(const std::u16string& text) {
  return NoThrow<double>([&] { return std::strtod(Narrow(text).c_str(), nullptr); });
}

int wideToInt(const std::u16string& text) {
  return NoThrow<int>([&] {
    const std::string s = Narrow(text);
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    return static_cast<int>(v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v);
  });
}

long long wideToLongLong(const std::u16string& text) {
  return NoThrow<long long>([&] {
    const std::string s = Narrow(text);
    // Integers are parsed as integers, so no digit is lost above 2^53 and
    // out-of-range values clamp. Text that continues as a floating-point
    // number ("12.9", "1e3") goes through long double, which holds every
    // 64-bit integer exactly, and is cut toward zero and clamped.
    char* int_end = nullptr;
    errno = 0;
    const long long iv = std::strtoll(s.c_str(), &int_end, 10);
    char* fp_end = nullptr;
    const long double fv = std::strtold(s.c_str(), &fp_end);
    if (fp_end <= int_end) return iv;  // strtoll clamps on ERANGE
    if (std::isnan(fv)) return 0LL;
    if (fv >= 9223372036854775807.0L) return LLONG_MAX;
    if (fv <= -9223372036854775808.0L) return LLONG_MIN;
    return static_cast<long long>(std::truncl(fv));
  });
}

std::string wideToString(const qvwchar* text) {
  return NoThrow<std::string>([&] { return text ? WideUnitsToString(text, qvwstrlen(text)) : std::string(); });
}

std::string wideToString(const uint16_t* text) { return wideToString(reinterpret_cast<const qvwchar*>(text)); }

std::string wideToString(const std::u16string& text) {
  return NoThrow<std::string>([&] { return Narrow(text); });
}

std::u16string wStrToLower(const std::u16string& text) {
  return NoThrow<std::u16string>([&] { return MapWideCase(text, ::tolower); });
}

std::u16string wStrToUpper(const std::u16string& text) {
  return NoThrow<std::u16string>([&] { return MapWideCase(text, ::toupper); });
}
