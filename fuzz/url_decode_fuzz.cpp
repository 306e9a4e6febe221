// qvDecodeURLString over arbitrary text: the result never outgrows the input.
#include <cstdint>
#include <string>
#include <vector>

#include "qvutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);  // terminated at the first zero
  const size_t len = std::char_traits<char>::length(in.c_str());
  std::vector<char> out(len + 1);
  const int n = qvDecodeURLString(in.c_str(), out.data());
  if (n < 0 || static_cast<size_t>(n) > len) __builtin_trap();
  return 0;
}
