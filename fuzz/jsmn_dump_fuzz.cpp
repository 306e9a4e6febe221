// jsmn_parse followed by jsmn_dump over arbitrary text, with token counts
// shorter than the parse produced.
#include <cstdint>
#include <string>
#include <vector>

#include "qvutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string js(reinterpret_cast<const char*>(data), size);
  jsmn_parser p;
  jsmn_init(&p);
  std::vector<jsmntok_t> toks(256);
  int n = jsmn_parse(&p, js.c_str(), js.size(), toks.data(), toks.size());
  if (n <= 0) return 0;
  for (size_t count : {static_cast<size_t>(n), static_cast<size_t>(n) / 2, size_t{1}}) {
    int used = jsmn_dump(js.c_str(), toks.data(), count, 0);
    if (used < 0 || static_cast<size_t>(used) > count) __builtin_trap();
  }
  return 0;
}
