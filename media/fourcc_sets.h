// Compile-time FourCC code sets shared by the class words and predicates.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace qvfcc {

// 'abcd' as a code: the first character is the most significant byte. Never
// a multi-character literal, whose value the compiler chooses.
consteval uint32_t Fcc(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(s[3]));
}

// One member of a list: a FourCC text or a plain number (bitmap numbers,
// WAVE format tags, host-private values).
struct Code {
  uint32_t value;
  consteval Code(const char (&s)[5]) : value(Fcc(s)) {}
  consteval Code(uint32_t v) : value(v) {}
};

// A sorted set, searched by bisection. Sets are small (at most a few hundred
// codes) and each is only read.
template <size_t N>
struct CodeSet {
  std::array<uint32_t, N> codes;
  constexpr bool Has(uint32_t c) const { return std::binary_search(codes.begin(), codes.end(), c); }
};

// Building a set fails to compile when a code is listed twice: a repeat is
// always a slip in a list (usually a code meant to be another one).
template <size_t N>
consteval CodeSet<N> MakeSet(const Code (&list)[N]) {
  CodeSet<N> s{};
  for (size_t i = 0; i < N; i++) s.codes[i] = list[i].value;
  std::sort(s.codes.begin(), s.codes.end());
  for (size_t i = 1; i < N; i++)
    if (s.codes[i] == s.codes[i - 1]) throw "code listed twice";
  return s;
}

// Values from here up are host-private codes of a motion-JPEG family.
constexpr uint32_t kHostPrivateFirst = 0x88000000u;
// The host-private 8-bit 4:2:2 value; bit 20 is ignored when matching it.
constexpr uint32_t kHostPrivateYuv = 0x8800001Eu;
constexpr uint32_t kHostPrivateFlag = 0x100000u;

constexpr bool IsHostPrivate(uint32_t c) { return c >= kHostPrivateFirst; }
constexpr bool IsHostPrivateYuv(uint32_t c) { return (c & ~kHostPrivateFlag) == kHostPrivateYuv; }

// Class word of a video code, 0 when it is none (media/fourcc.cpp).
uint32_t VideoClass(uint32_t code);

}  // namespace qvfcc
