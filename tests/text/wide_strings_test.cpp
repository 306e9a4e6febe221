// Standard-string exports: conversions, case mapping, numbers both ways.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "qvutil.h"

namespace {

TEST(StringToWide, AllOverloadsAgree) {
  const char* text = "p\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC";
  const std::u16string want = u"p\u00E9 \U0001F600 \u20AC";
  EXPECT_EQ(stringToWide(text), want);
  EXPECT_EQ(stringToWide(reinterpret_cast<const unsigned char*>(text)), want);
  EXPECT_EQ(stringToWide(std::string(text)), want);
  EXPECT_EQ(stringToWide(static_cast<const char*>(nullptr)), u"");
  EXPECT_EQ(stringToWide(std::string()), u"");
  // A stray byte is kept as a unit of its own value by the wide form.
  EXPECT_EQ(stringToWide("a\x80"), std::u16string(u"a\u0080"));
}

TEST(WideToString, AllOverloadsAgree) {
  const std::u16string text = u"p\u00E9 \U0001F600 \u20AC";
  const std::string want = "p\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC";
  EXPECT_EQ(wideToString(text.c_str()), want);
  EXPECT_EQ(wideToString(reinterpret_cast<const uint16_t*>(text.c_str())), want);
  EXPECT_EQ(wideToString(text), want);
  EXPECT_EQ(wideToString(static_cast<const qvwchar*>(nullptr)), "");
  EXPECT_EQ(wideToString(std::u16string()), "");
  const std::u16string long_text(5000, u'\u20AC');
  EXPECT_EQ(wideToString(long_text).size(), 15000u);
}

TEST(WideCase, OnlyUnitsBelow0x100AreMapped) {
  // U+0141 and U+0161 have the low bytes of "A" and "a": they must not be
  // taken for them.
  const std::u16string in = u"AbC\u0141\u0161\u00C9z";
  EXPECT_EQ(wStrToLower(in), u"abc\u0141\u0161\u00C9z");
  EXPECT_EQ(wStrToUpper(in), u"ABC\u0141\u0161\u00C9Z");
  EXPECT_EQ(wStrToLower(u""), u"");
}

TEST(WideNumbers, Parsing) {
  EXPECT_EQ(wideToInt(u"12.9"), 12);
  EXPECT_EQ(wideToInt(u"-17x"), -17);
  EXPECT_EQ(wideToInt(u"99999999999"), INT_MAX);
  EXPECT_EQ(wideToInt(u"-99999999999"), INT_MIN);
  EXPECT_EQ(wideToInt(u"abc"), 0);
  struct {
    const char16_t* in;
    long long want;
  } ll[] = {
      {u"12.9", 12},
      {u"-12.9", -12},
      {u"9007199254740993", 9007199254740993LL},  // 2^53 + 1: a double would lose the 1
      {u"9223372036854775807", LLONG_MAX},
      {u"99999999999999999999", LLONG_MAX},
      {u"-99999999999999999999", LLONG_MIN},
      {u"1e3", 1000},
      {u"-1e30", LLONG_MIN},
      {u"nan", 0},
      {u"  42", 42},
      {u"", 0},
  };
  for (const auto& c : ll) EXPECT_EQ(wideToLongLong(c.in), c.want) << wideToString(c.in);
  EXPECT_DOUBLE_EQ(wideToDouble(u"2.5e-3"), 2.5e-3);
  EXPECT_DOUBLE_EQ(wideToDouble(std::u16string(u"-7.25")), -7.25);
  EXPECT_DOUBLE_EQ(wideToDouble(static_cast<const qvwchar*>(nullptr)), 0.0);
}

TEST(WideNumbers, Formatting) {
  EXPECT_EQ(intToWStr(42, u"%05d"), u"00042");
  EXPECT_EQ(intToWStr(42, u"%ld"), u"42");  // a 32-bit long elsewhere: read as int here
  EXPECT_EQ(intToWStr(255, u"0x%04X!"), u"0x00FF!");
  EXPECT_EQ(intToWStr(7, u"%%%d%%"), u"%7%");
  EXPECT_EQ(intToWStr(1, u"%030d").size(), 20u);  // at most 20 characters
  EXPECT_EQ(intToWStr(1, u"\u00E9=%d"), u"\u00E9=1");
  EXPECT_EQ(longLongToWStr(4611686018427387904LL, u"%I64d"), u"4611686018427387904");
  EXPECT_EQ(longLongToWStr(-5, u"%lld"), u"-5");
  EXPECT_EQ(longLongToWStr(-5, u"%d"), u"-5");
  EXPECT_EQ(doubleToWStr(1.5, u"%.2f"), u"1.50");
  EXPECT_EQ(doubleToWStr(1e300, u"%f").size(), 100u);  // at most 100 characters
  // Formats that do not hold exactly one conversion of the value's kind.
  for (const char16_t* bad : {u"%s", u"%d %d", u"%*d", u"%n", u"no conversion", u"%", u"%f"})
    EXPECT_EQ(intToWStr(1, bad), u"") << wideToString(bad);
  EXPECT_EQ(doubleToWStr(1.0, u"%d"), u"");
  EXPECT_EQ(doubleToWStr(1.0, u"%s"), u"");
  EXPECT_EQ(intToWStr(1, nullptr), u"");
}

TEST(ULONGToString, PaddingAndSign) {
  struct {
    int32_t v;
    uint32_t width;
    const char* want;
  } cases[] = {
      {42, 5, "00042"},  {42, 20, "0000000042"}, {42, 0, "42"}, {123456, 3, "123456"},
      {-42, 5, "-0042"}, {-42, 2, "-42"},        {0, 3, "000"}, {INT32_MIN, 10, "-2147483648"},
  };
  for (const auto& c : cases) {
    char out[12];
    ULONGToString(c.v, c.width, out);
    EXPECT_STREQ(out, c.want) << c.v << " width " << c.width;
  }
}

}  // namespace
