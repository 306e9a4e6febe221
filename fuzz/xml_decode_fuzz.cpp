// qvDecodeXMLString over arbitrary text; encoding then decoding gives the
// text back.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qvutil.h"

// The text ends at the first NUL, so len, not size, bounds the decoded length. The round trip gets
// six bytes per input byte plus a terminator, enough for an escape like &quot;: 10 bytes get 61.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t len = std::strlen(in.c_str());
  std::vector<char> out(len + 1);
  const int n = qvDecodeXMLString(in.c_str(), out.data());
  if (n < 0 || static_cast<size_t>(n) > len) __builtin_trap();
  std::vector<char> enc(len * 6 + 1), dec(len * 6 + 1);
  qvEncodeXMLString(in.c_str(), enc.data());
  qvDecodeXMLString(enc.data(), dec.data());
  if (std::strcmp(dec.data(), in.c_str()) != 0) __builtin_trap();
  return 0;
}
