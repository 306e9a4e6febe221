// The UMID and mob-ID text regroupings over arbitrary text, each writing into
// an output of exactly the documented size.
#include <cstdint>
#include <memory>
#include <string>

#include "qvutil.h"

namespace {

template <typename Ch>
void Check(void (*fn)(Ch*, const char*), const std::string& in, size_t cap) {
  auto out = std::make_unique<Ch[]>(cap);
  fn(out.get(), in.c_str());
  for (size_t i = 0; i < cap; i++)
    if (out[i] == 0) return;
  __builtin_trap();  // unterminated
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);  // stops at the first NUL
  Check(qvOSUMIDConvertToMob, in, 35);
  Check(qvOSUMIDConvertToMobW, in, 35);
  Check(qvOSUMIDConvertToMobFULL, in, 69);
  Check(qvOSUMIDConvertToMobFULLW, in, 69);
  Check(qvOSUMIDConvertToUMID, in, 39);
  Check(qvOSUMIDConvertToUUID, in, 39);
  return 0;
}
