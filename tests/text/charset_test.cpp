// UTF-8, UTF-16, single-byte and code-page converters: byte tables with the
// bound and terminator rules, and round trips against glibc's iconv.
#include <gtest/gtest.h>
#include <iconv.h>
#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qvutil.h"

namespace {

using Units = std::vector<uint16_t>;

// Input bytes in a heap block of exactly their size, so the sanitizer
// catches a read past the bound.
struct ExactBytes {
  std::unique_ptr<char[]> p;
  explicit ExactBytes(const std::string& s) : p(new char[s.size() ? s.size() : 1]) {
    std::memcpy(p.get(), s.data(), s.size());
  }
};

struct Utf8Case {
  const char* name;
  std::string in;  // the bytes given (bounded by n, never terminated beyond)
  int n;
  Units want16;  // output of the UTF16 form, terminator included
  int ret16;
  Units want_w;  // output of the wchar form
  int ret_w;
};

const Utf8Case kUtf8Cases[] = {
    {"ascii_and_two_byte", std::string("A\xC3\xA9\0", 4), 4, {0x41, 0xE9, 0}, 1, {0x41, 0xE9, 0}, 1},
    {"bad_continuation_still_written", std::string("\xC3\x28\0", 3), 3, {0xE8, 0}, 0, {0xE8, 0}, 0},
    {"stray_0x80",
     std::string("\x80"
                 "A\0",
                 3),
     3,
     {0x41, 0},
     1,
     {0x80, 0x41, 0},
     1},
    {"stray_0xF8",
     std::string("\xF8"
                 "A\0",
                 3),
     3,
     {0x41, 0},
     1,
     {0xF8, 0x41, 0},
     1},
    {"four_byte_gives_pair", std::string("\xF0\x9F\x98\x80\0", 5), 5, {0xD83D, 0xDE00, 0}, 1, {0xD83D, 0xDE00, 0}, 1},
    {"three_byte_surrogates_accepted",
     std::string("\xED\xA0\xBD\xED\xB8\x80\0", 7),
     7,
     {0xD83D, 0xDE00, 0},
     1,
     {0xD83D, 0xDE00, 0},
     1},
    {"four_byte_lead_bad_continuation",
     std::string("\xF0"
                 "ABC\0",
                 5),
     5,
     {0x41, 0x42, 0x43, 0},
     0,
     {0xF0, 0x41, 0x42, 0x43, 0},
     0},
    {"euro_three_bytes", std::string("\xE2\x82\xAC\0", 4), 4, {0x20AC, 0}, 1, {0x20AC, 0}, 1},
    // The bound cuts the euro sign: the converter stops without reading on.
    {"bound_cuts_sequence", std::string("A\xE2\x82", 3), 3, {0x41, 0}, 0, {0x41, 0}, 0},
    {"bound_cuts_pair", std::string("A\xF0\x9F\x98", 4), 4, {0x41, 0}, 0, {0x41, 0}, 0},
    // The terminator cuts a sequence: the byte after it is never taken.
    {"terminator_cuts_sequence", std::string("\xE2\x82\0X", 4), 4, {0}, 0, {0}, 0},
    {"terminator_ends_early", std::string("AB\0CD", 5), 5, {0x41, 0x42, 0}, 1, {0x41, 0x42, 0}, 1},
    // Exactly n bytes, no terminator in them: the output is still terminated.
    {"bound_without_terminator", std::string("AB", 2), 2, {0x41, 0x42, 0}, 1, {0x41, 0x42, 0}, 1},
};

class Utf8ToUtf16Table : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16Table, BothForms) {
  const Utf8Case& c = GetParam();
  ExactBytes in(c.in);
  Units out16(c.n + 1, 0xBEEF);
  std::vector<qvwchar> outw(c.n + 1, 0xBEEF);
  EXPECT_EQ(qvStr_UTF8_to_UTF16(out16.data(), in.p.get(), c.n), c.ret16);
  EXPECT_EQ(qvStr_UTF8_to_wchar(outw.data(), in.p.get(), c.n), c.ret_w);
  EXPECT_EQ(Units(out16.begin(), out16.begin() + c.want16.size()), c.want16);
  EXPECT_EQ(Units(outw.begin(), outw.begin() + c.want_w.size()), c.want_w);
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8ToUtf16Table, ::testing::ValuesIn(kUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8ToUtf16, BoundBelowOneWritesNothing) {
  uint16_t out[2] = {0xBEEF, 0xBEEF};
  EXPECT_EQ(qvStr_UTF8_to_UTF16(out, "A", 0), 1);
  EXPECT_EQ(qvStr_UTF8_to_UTF16(out, "A", -5), 1);
  EXPECT_EQ(out[0], 0xBEEF);
}

struct Utf16Case {
  const char* name;
  Units in;  // terminated
  int n;     // dst size in bytes (write mode)
  std::string want;
};

const Utf16Case kUtf16Cases[] = {
    {"two_byte", {0xE9, 0}, 10, std::string("\xC3\xA9\0", 3)},
    {"pair_gives_four_bytes", {0xD83D, 0xDE00, 0}, 10, std::string("\xF0\x9F\x98\x80\0", 5)},
    {"lone_high_surrogate",
     {0xD83D, 0x41, 0},
     10,
     std::string("\xED\xA0\xBD"
                 "A\0",
                 5)},
    {"lone_low_surrogate", {0xDE00, 0}, 10, std::string("\xED\xB8\x80\0", 4)},
    {"ffff_dropped", {0xFFFF, 0x41, 0}, 10, std::string("A\0", 2)},
    {"exact_fit", {0x41, 0x20AC, 0}, 5, std::string("A\xE2\x82\xAC\0", 5)},
    // The euro sign does not fit: the walk stops there, and the "B" after it
    // is not written in its place.
    {"no_fit_stops_the_walk", {0x41, 0x20AC, 0x42, 0}, 4, std::string("A\0", 2)},
    {"pair_not_split", {0x41, 0xD83D, 0xDE00, 0}, 5, std::string("A\0", 2)},
    {"room_for_terminator_only", {0x41, 0}, 1, std::string("\0", 1)},
};

class Utf16ToUtf8Table : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToUtf8Table, BothForms) {
  const Utf16Case& c = GetParam();
  std::unique_ptr<char[]> a(new char[c.n]), b(new char[c.n]);  // exact size: an overrun is caught
  EXPECT_EQ(qvStr_UTF16_to_UTF8(a.get(), c.in.data(), c.n), 1);
  EXPECT_EQ(qvStr_wchar_to_UTF8(b.get(), reinterpret_cast<const qvwchar*>(c.in.data()), c.n), 1);
  EXPECT_EQ(std::string(a.get(), c.want.size()), c.want);
  EXPECT_EQ(std::string(b.get(), c.want.size()), c.want);
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf16ToUtf8Table, ::testing::ValuesIn(kUtf16Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf16ToUtf8, MeasureMode) {
  const uint16_t a[] = {0x41, 0};
  EXPECT_EQ(qvStr_UTF16_to_UTF8(nullptr, a, 1), 2);  // "A" alone
  EXPECT_EQ(qvStr_UTF16_to_UTF8(nullptr, a, 2), 3);  // the terminator counts one byte
  const uint16_t mixed[] = {0x41, 0xE9, 0x20AC, 0xD83D, 0xDE00, 0};
  EXPECT_EQ(qvStr_UTF16_to_UTF8(nullptr, mixed, 100), 1 + 2 + 3 + 4 + 1 + 1);
  // A bound that ends between the two halves counts the high one alone.
  EXPECT_EQ(qvStr_UTF16_to_UTF8(nullptr, mixed, 4), 1 + 2 + 3 + 3 + 1);
  // The measured size is enough to convert the whole text.
  const int size = qvStr_UTF16_to_UTF8(nullptr, mixed, 100);
  std::unique_ptr<char[]> buf(new char[size]);
  qvStr_UTF16_to_UTF8(buf.get(), mixed, size);
  EXPECT_STREQ(buf.get(), "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(qvStr_UTF16_to_UTF8(nullptr, mixed, 0), 1);
}

TEST(Utf16ToWchar, CopiesAtMostNMinusOne) {
  const uint16_t src[] = {1, 2, 3, 0};
  qvwchar out[4] = {9, 9, 9, 9};
  EXPECT_TRUE(qvStr_UTF16_to_wchar(out, src, 3));
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 9);
  qvwchar one[2] = {9, 9};
  qvStr_UTF16_to_wchar(one, src, 1);
  EXPECT_EQ(one[0], 0);
  EXPECT_EQ(one[1], 9);
  one[0] = 9;
  qvStr_UTF16_to_wchar(one, src, 0);
  EXPECT_EQ(one[0], 9);
}

TEST(Utf16ToAnsi, LowBytesAndTheTerminatorRule) {
  const uint16_t src[] = {0x41, 0x1E9, 0};
  char out[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(qvStr_UTF16_to_ANSI(out, src, 4), 2);
  EXPECT_EQ(std::string(out, 3), std::string("A\xE9\0", 3));
  std::memset(out, 'x', 4);
  EXPECT_EQ(qvStr_wchar_to_ANSI(out, reinterpret_cast<const qvwchar*>(src), 2), 2);  // no room for the terminator
  EXPECT_EQ(out[2], 'x');
  EXPECT_EQ(qvStr_UTF16_to_ANSI(out, src, 0), 0);
}

TEST(AnsiToUtf16, WidensAndSpotsUtf8) {
  struct {
    const char* in;
    int ret;
  } cases[] = {
      {"\xC3\xA9", 0},          // U+00E9 in UTF-8
      {"\xE9", 1},              // Latin-1
      {"\xE2\x82\xAC", 0},      // three-byte form
      {"\xF0\x9F\x98\x80", 0},  // four-byte form
      {"caf\xE9 \xA9", 1},      // a copyright sign after a blank
  };
  for (const auto& c : cases) {
    uint16_t out[16];
    EXPECT_EQ(qvStr_ANSI_to_UTF16(out, c.in, 16), c.ret) << c.in;
    for (size_t i = 0; i <= std::strlen(c.in); i++) EXPECT_EQ(out[i], static_cast<unsigned char>(c.in[i]));
  }
  qvwchar out[3] = {9, 9, 9};
  EXPECT_EQ(qvStr_ANSI_to_wchar(out, "abc", 3), 1);  // at most n units with the terminator
  EXPECT_EQ(out[0], u'a');
  EXPECT_EQ(out[1], u'b');
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(qvStr_ANSI_to_wchar(out, "abc", 0), 1);
}

TEST(Utf32ToWchar, BoundedWithPairs) {
  const uint32_t src[] = {0x41, 0x1F600, 0x110000, 0};
  qvwchar out[8];
  std::fill(std::begin(out), std::end(out), 0xBEEF);
  EXPECT_EQ(qvStr_UTF32_to_wchar(out, src, 8), 0);  // 0x110000 has no UTF-16 form
  EXPECT_EQ(out[0], 0x41);
  EXPECT_EQ(out[1], 0xD83D);
  EXPECT_EQ(out[2], 0xDE00);
  EXPECT_EQ(out[3], 0xFFFD);
  EXPECT_EQ(out[4], 0);
  // Room for two units: the pair does not fit after the "A" and is not split.
  std::unique_ptr<qvwchar[]> two(new qvwchar[2]);
  EXPECT_EQ(qvStr_UTF32_to_wchar(two.get(), src, 2), 1);
  EXPECT_EQ(two[0], 0x41);
  EXPECT_EQ(two[1], 0);
}

// Python's codecs are the independent table for the single-byte code pages.
std::vector<uint32_t> PythonDecode(const char* codec) {
  std::string cmd = std::string("python3 -c \"import sys\nfor b in range(1,256):\n  try: c=ord(bytes([b]).decode('") +
                    codec + "'))\n  except Exception: c=b\n  print(c)\"";
  std::vector<uint32_t> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  unsigned v;
  while (std::fscanf(p, "%u", &v) == 1) out.push_back(v);
  pclose(p);
  return out;
}

TEST(CodePage, SingleByteTablesMatchPython) {
  struct {
    int cp;
    const char* codec;
  } pages[] = {{5, "cp1252"}, {3, "cp850"}, {4, "cp860"}};
  const std::string before = setlocale(LC_ALL, nullptr);
  for (const auto& pg : pages) {
    const std::vector<uint32_t> want = PythonDecode(pg.codec);
    ASSERT_EQ(want.size(), 255u) << "python3 is needed";
    for (int b = 1; b < 256; b++) {
      const char in[2] = {static_cast<char>(b), 0};
      uint16_t out[4] = {0xBEEF, 0xBEEF, 0xBEEF, 0xBEEF};
      qvStr_CodePage_to_UTF16(out, in, 4, pg.cp);
      EXPECT_EQ(out[0], want[b - 1]) << pg.codec << " byte " << b;
      EXPECT_EQ(out[1], 0);
    }
  }
  EXPECT_EQ(before, setlocale(LC_ALL, nullptr)) << "the process locale must not change";
}

TEST(CodePage, Utf8AndBounds) {
  qvwchar out[8];
  qvStr_CodePage_to_wchar(out,
                          "a\xE2\x82\xAC"
                          "b",
                          8, 1);
  EXPECT_EQ(std::u16string(out), u"a\u20ACb");
  // At most len - 1 units and a terminator.
  qvStr_CodePage_to_wchar(out, "abcdef", 3, 1);
  EXPECT_EQ(std::u16string(out), u"ab");
  qvStr_CodePage_to_wchar(out, "abcdef", 3, 5);
  EXPECT_EQ(std::u16string(out), u"ab");
  // Conversion stops at a byte the code page cannot map.
  qvStr_CodePage_to_wchar(out,
                          "ab\xFF"
                          "cd",
                          8, 1);
  EXPECT_EQ(std::u16string(out), u"ab");
  out[0] = 9;
  qvStr_CodePage_to_wchar(out, "abc", 0, 1);
  EXPECT_EQ(out[0], 9);
}

TEST(CodePage, DefaultFollowsTheEnvironmentLocale) {
  setenv("LC_ALL", "C.UTF-8", 1);
  qvwchar out[8];
  qvStr_CodePage_to_wchar(out, "\xC3\xA9", 8, 0);
  EXPECT_EQ(std::u16string(out), u"\u00E9");
  unsetenv("LC_ALL");
}

TEST(InPlaceCase, BytesAboveAsciiAreSafe) {
  char s[] = "MiXeD\xC3\x89 Text";
  EXPECT_EQ(qvStrToLower(s), s);
  EXPECT_STREQ(s, "mixed\xC3\x89 text");  // the C locale maps A-Z only
  EXPECT_STREQ(qvStrToUpper(s), "MIXED\xC3\x89 TEXT");
  char t[] = "abcdef";
  EXPECT_STREQ(qvStrToUpperN(t, 3), "ABCdef");
  EXPECT_STREQ(qvStrToLowerN(t, 100), "abcdef");
  EXPECT_EQ(qvStrToLower(nullptr), nullptr);
}

TEST(WideHelpers, CopyAndLength) {
  qvwchar dst[8];
  EXPECT_EQ(qvwstrcpy(dst, u"h\u00E9!"), dst);
  EXPECT_EQ(std::u16string(dst), u"h\u00E9!");
  EXPECT_EQ(qvwstrlen(dst), 3u);
  EXPECT_EQ(qvwstrlen(u""), 0u);
}

// Random valid text round-trips through both directions and agrees with
// iconv byte for byte.
std::string IconvConvert(const char* to, const char* from, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  std::string out(in.size() * 4 + 8, '\0');
  char* ip = const_cast<char*>(in.data());
  size_t il = in.size();
  char* op = out.data();
  size_t ol = out.size();
  size_t rc = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1)) return "<iconv failed>";
  out.resize(out.size() - ol);
  return out;
}

TEST(RoundTrip, AgreesWithIconv) {
  std::mt19937 rng(7);
  for (int iter = 0; iter < 300; iter++) {
    std::u32string text;
    const int len = static_cast<int>(rng() % 40);
    for (int i = 0; i < len; i++) {
      uint32_t cp;
      switch (rng() % 4) {
        case 0:
          cp = 1 + rng() % 0x7F;
          break;
        case 1:
          cp = 0x80 + rng() % (0x800 - 0x80);
          break;
        case 2:
          cp = 0x800 + rng() % (0xFFFF - 0x800);
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0x4E2D;
          break;
        default:
          cp = 0x10000 + rng() % 0x100000;
          break;
      }
      text.push_back(cp);
    }
    const std::string bytes32(reinterpret_cast<const char*>(text.data()), text.size() * 4);
    const std::string utf8 = IconvConvert("UTF-8", "UTF-32LE", bytes32);
    const std::string utf16_bytes = IconvConvert("UTF-16LE", "UTF-32LE", bytes32);
    const std::u16string utf16(reinterpret_cast<const char16_t*>(utf16_bytes.data()), utf16_bytes.size() / 2);

    std::vector<uint16_t> got16(utf8.size() + 1);
    ExactBytes in(utf8);
    ASSERT_EQ(qvStr_UTF8_to_UTF16(got16.data(), in.p.get(), static_cast<int>(utf8.size())), 1);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(got16.data())), utf16);

    const int size = qvStr_wchar_to_UTF8(nullptr, utf16.c_str(), static_cast<int>(utf16.size()) + 1);
    std::unique_ptr<char[]> back(new char[size]);
    qvStr_wchar_to_UTF8(back.get(), utf16.c_str(), size);
    EXPECT_EQ(std::string(back.get()), utf8);

    std::vector<uint32_t> z(text.begin(), text.end());
    z.push_back(0);
    std::vector<qvwchar> w(utf16.size() + 1);
    EXPECT_EQ(qvStr_UTF32_to_wchar(w.data(), z.data(), static_cast<int>(w.size())), 1);
    EXPECT_EQ(std::u16string(w.data()), utf16);
  }
}

}  // namespace
