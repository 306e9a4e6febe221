// The XC codec: a light scrambler for short texts kept in settings files,
// with a random prefix and base64 armour.
//
// This is obfuscation, not encryption. Only the key's length takes part and
// its bytes are never read, so any key of the same length decodes, and the
// scrambling is a fixed XOR chain that anyone can undo. It is kept because
// stored values depend on it; do not use it to protect a secret.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qvutil/memory.h"
#include "qvutil/text.h"

namespace {

// Characters of random prefixes (positions 1 to 64 are drawn).
constexpr char kPrefixChars[] = "#ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
static_assert(sizeof kPrefixChars == 66, "65 characters and the terminator");

constexpr uint32_t kMaxRandomPrefix = 16;

}  // namespace

uint32_t qvXCDEcode(const char* key, uint32_t key_len, const char* text, uint32_t text_len, char** out,
                    uint32_t* out_len) {
  if (out == nullptr || out_len == nullptr || key == nullptr || key_len == 0 || text == nullptr || text_len == 0 ||
      text_len == 0xFFFFFFFFu)
    return 0;
  size_t m = 0;
  unsigned char* t = base64_decode(text, text_len, &m, nullptr);
  if (t == nullptr) return 0;
  // Unscramble in place, walking backwards so that t[i - 1] is still the
  // scrambled byte when position i is undone.
  for (size_t i = m; i-- > 0;) {
    const unsigned char prev = i > 0 ? t[i - 1] : 0;
    t[i] = static_cast<unsigned char>(t[i] ^ prev ^ static_cast<unsigned char>(i % key_len));
  }
  const void* zero = std::memchr(t, 0, m);
  if (zero == nullptr) {
    QVFree(t);
    return 0;
  }
  const size_t z = static_cast<size_t>(static_cast<const unsigned char*>(zero) - t);
  const size_t result_len = m - z;  // the data and its terminator
  auto* result = static_cast<char*>(QVAlloc(static_cast<uint32_t>(result_len)));
  if (result == nullptr) {
    QVFree(t);
    return 0;
  }
  std::memcpy(result, t + z + 1, result_len - 1);
  result[result_len - 1] = 0;
  QVFree(t);
  *out = result;
  *out_len = static_cast<uint32_t>(result_len);
  return static_cast<uint32_t>(result_len);
}

uint32_t qvXCEncode(const char* key, uint32_t key_len, const void* data_v, uint32_t data_len, const char* prefix,
                    uint32_t prefix_len, char** out, uint32_t* out_len) {
  if (out == nullptr || out_len == nullptr || key == nullptr || key_len == 0 || (data_v == nullptr && data_len > 0) ||
      (prefix == nullptr && prefix_len > 0))
    return 0;
  char random_prefix[kMaxRandomPrefix];
  if (prefix == nullptr) {
    prefix_len = static_cast<uint32_t>(std::rand() % 13 + 4);
    for (uint32_t i = 0; i < prefix_len; i++) random_prefix[i] = kPrefixChars[1 + (std::rand() & 63)];
    prefix = random_prefix;
  } else if (std::memchr(prefix, 0, prefix_len) != nullptr) {
    return 0;  // the decoder finds the data after the first zero byte: it would lose the data
  }
  const uint64_t m = uint64_t{prefix_len} + 1 + data_len;
  const uint64_t cap = (m + 2) / 3 * 4 + 3 + m / 54;
  if (cap > UINT32_MAX) return 0;
  auto* s = static_cast<unsigned char*>(QVAlloc(static_cast<uint32_t>(m)));
  if (s == nullptr) return 0;
  const auto* data = static_cast<const unsigned char*>(data_v);
  unsigned char prev = 0;
  for (uint64_t i = 0; i < m; i++) {
    const unsigned char c = i < prefix_len    ? static_cast<unsigned char>(prefix[i])
                            : i == prefix_len ? 0
                                              : data[i - prefix_len - 1];
    prev = static_cast<unsigned char>(c ^ prev ^ static_cast<unsigned char>(i % key_len));
    s[i] = prev;
  }
  auto* armour = static_cast<char*>(QVAlloc(static_cast<uint32_t>(cap)));
  size_t len = 0;
  if (armour == nullptr || base64_encode(s, m, &len, armour) == nullptr) {
    QVFree(armour);
    QVFree(s);
    return 0;
  }
  QVFree(s);
  if (len > 0 && armour[len - 1] == '\n') armour[--len] = 0;
  *out = armour;
  *out_len = static_cast<uint32_t>(len);
  return static_cast<uint32_t>(len);
}
