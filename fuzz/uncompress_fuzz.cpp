// qvOSUncompress over arbitrary input and destination sizes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "qvutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the destination capacity.
  static const uint64_t kCaps[] = {0, 1, 100, 4096, 65536, 0x200000, 0x200001, 5u << 20};
  const uint64_t cap = kCaps[data[0] % 8];
  std::vector<unsigned char> out(cap + 1);
  int64_t n = qvOSUncompress(data + 1, size - 1, out.data(), cap);
  if (n > static_cast<int64_t>(cap)) __builtin_trap();
  return 0;
}
