// The UTF-8 to UTF-16 converters over arbitrary bytes with a bound of the
// input's size (the input is not terminated, so a read past the bound is
// caught), and the way back through the measured size.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const int n = static_cast<int>(size);
  std::unique_ptr<char[]> in(new char[size ? size : 1]);
  if (size > 0) __builtin_memcpy(in.get(), data, size);
  std::unique_ptr<uint16_t[]> a(new uint16_t[size + 1]);
  std::unique_ptr<qvwchar[]> w(new qvwchar[size + 1]);
  qvStr_UTF8_to_UTF16(a.get(), in.get(), n);
  qvStr_UTF8_to_wchar(w.get(), in.get(), n);
  if (n < 1) return 0;
  size_t units = 0;
  while (w[units] != 0) {
    units++;
    if (units > size) __builtin_trap();  // not terminated within n + 1 units
  }
  const int need = qvStr_wchar_to_UTF8(nullptr, w.get(), static_cast<int>(units) + 1);
  std::unique_ptr<char[]> back(new char[need]);
  qvStr_wchar_to_UTF8(back.get(), w.get(), need);
  // The measured size holds the whole text: no unit is left out.
  if (stringToWide(std::string(back.get())).size() > units + 1) __builtin_trap();
  return 0;
}
