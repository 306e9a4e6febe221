// ParseRangeQuery over arbitrary paths and output sizes: it never writes past
// the output, and a success keeps the invariants of its result.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "file/path_forms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t out_size = 1 + data[0] * 4u;
  std::string path(reinterpret_cast<const char*>(data + 1), size - 1);
  path = path.substr(0, std::strlen(path.c_str()));
  std::vector<char> out(out_size);
  FileByteRange range;
  bool ok = qv_file::ParseRangeQuery(path.c_str(), out.data(), out.size(), &range);
  if (!ok) {
    if (range.present || range.offset || range.length) __builtin_trap();
    return 0;
  }
  size_t len = strnlen(out.data(), out.size());
  if (len >= out.size() || len > path.size()) __builtin_trap();
  if (!range.present && std::strcmp(out.data(), path.c_str()) != 0) __builtin_trap();
  if (range.present != (range.has_offset | range.has_length)) __builtin_trap();
  // The kept text holds no range parameter any more (a fragment may hold
  // any text, a second '?' included).
  if (range.present && std::strchr(out.data(), '#') == nullptr) {
    char again[8192];
    FileByteRange second;
    if (len < sizeof again && qv_file::ParseRangeQuery(out.data(), again, sizeof again, &second) && second.present)
      __builtin_trap();
  }
  return 0;
}
