// base64_decode over arbitrary text; a decoded result re-encodes and
// decodes to the same bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "qvutil.h"

// Counts the base64 characters, padding included, to bound the decoded length, then sends any
// decoded result through encode and decode again. Rejected input ends the run normally; a broken
// rule traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t count = 0;
  for (size_t i = 0; i < size; i++) {
    const char c = static_cast<char>(data[i]);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=')
      count++;
  }
  size_t out_len = 0;
  unsigned char* out = base64_decode(reinterpret_cast<const char*>(data), size, &out_len, nullptr);
  if (out == nullptr) return 0;
  // Dividing first counts whole groups of four only: 9 characters allow 9 / 4 * 3 = 6 bytes.
  if (out_len > count / 4 * 3) __builtin_trap();
  size_t text_len = 0;
  char* text = base64_encode(out, out_len, &text_len, nullptr);
  if (text == nullptr) __builtin_trap();
  size_t back_len = 0;
  // An empty result is encoded but not decoded again, so back stays null.
  unsigned char* back = out_len > 0 ? base64_decode(text, text_len, &back_len, nullptr) : nullptr;
  if (out_len > 0 && (back == nullptr || back_len != out_len || std::memcmp(back, out, out_len) != 0)) __builtin_trap();
  QVFree(back);
  QVFree(text);
  QVFree(out);
  return 0;
}
