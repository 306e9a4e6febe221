// html_decode_html_entities_utf8 over arbitrary text, into a second buffer
// and in place: both give the same bytes, never longer than the input.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qvutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t len = std::strlen(in.c_str());
  std::vector<char> out(len + 1);
  const size_t n = html_decode_html_entities_utf8(out.data(), in.c_str());
  if (n > len || out[n] != 0) __builtin_trap();
  std::vector<char> inplace(in.c_str(), in.c_str() + len + 1);
  const size_t m = html_decode_html_entities_utf8(inplace.data(), nullptr);
  if (m != n || std::memcmp(inplace.data(), out.data(), n + 1) != 0) __builtin_trap();
  return 0;
}
