// JSON documents of outside origin: escapes decoded to UTF-8, documents
// that are not one object or array refused, token budgets, plain numbers.
#include "runtime/json_doc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qv_json::JsonDoc;

TEST(JsonDoc, DecodesEscapes) {
  struct Case {
    const char* raw;
    bool ok;
    std::string decoded;
  } cases[] = {
      {R"(plain)", true, "plain"},
      {R"(a\/b\"c\\d)", true, "a/b\"c\\d"},
      {R"(\b\f\n\r\t)", true, "\b\f\n\r\t"},
      {R"(\u00e9\u20ac)", true, "\xC3\xA9\xE2\x82\xAC"},
      {R"(\ud83d\ude00)", true, "\xF0\x9F\x98\x80"},
      {R"(\u0041\u0000z)", true, std::string("A\0z", 3)},
      {R"(\ud83d)", false, ""},        // lone high surrogate
      {R"(\ude00)", false, ""},        // lone low surrogate
      {R"(\ud83d\u0041)", false, ""},  // high surrogate, then no low one
      {R"(\x41)", false, ""},
      {R"(\u12)", false, ""},
      {R"(end\)", false, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(qv_json::DecodeJsonString(c.raw, &out), c.ok) << c.raw;
    if (c.ok) {
      EXPECT_EQ(out, c.decoded) << c.raw;
    }
  }
}

TEST(JsonDoc, ParseStatusesAndTexts) {
  struct Case {
    std::string text;
    size_t budget;
    JsonDoc::Status status;
  } cases[] = {
      {R"({"a": [1, "x"], "b": {"c": null}} )", 0, JsonDoc::Status::kOk},
      {R"([1,2,3])", 4, JsonDoc::Status::kOk},
      {R"([1,2,3])", 3, JsonDoc::Status::kTooLarge},
      {"", 0, JsonDoc::Status::kNotJson},
      {"<html><body>busy</body></html>", 0, JsonDoc::Status::kNotJson},
      {"just words", 700, JsonDoc::Status::kNotJson},
      {R"({"a": 1} trailing)", 0, JsonDoc::Status::kNotJson},
      {R"({"a": [1, 2)", 0, JsonDoc::Status::kNotJson},
      {R"({"a": 1}{"b": 2})", 0, JsonDoc::Status::kNotJson},
  };
  for (const Case& c : cases) {
    JsonDoc doc;
    EXPECT_EQ(doc.Parse(c.text, c.budget), c.status) << c.text;
  }
  const std::string text = R"({"k\u0031": "v\/1", "n": [1, {"x": 2}], "last": true})";
  JsonDoc doc;
  ASSERT_EQ(doc.Parse(text), JsonDoc::Status::kOk);
  EXPECT_TRUE(doc.StringEquals(1, "k1"));
  std::string out;
  EXPECT_TRUE(doc.Text(2, &out));
  EXPECT_EQ(out, "v/1");
  EXPECT_EQ(doc.Skip(4), 9);  // the array and its object
  EXPECT_TRUE(doc.StringEquals(9, "last"));
  EXPECT_TRUE(doc.Text(10, &out));
  EXPECT_EQ(out, "true");
  EXPECT_FALSE(doc.Text(11, &out));
  EXPECT_EQ(doc.Raw(-1), "");
  EXPECT_EQ(doc.Skip(0), doc.count());
}

TEST(JsonDoc, ParseUnsigned) {
  struct Case {
    const char* text;
    size_t digits;
    uint64_t max;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"0", 5, 65535, true, 0},
      {"65535", 5, 65535, true, 65535},
      {"65536", 5, 65535, false, 0},
      {"007", 5, 65535, true, 7},
      {"123456", 5, 999999, false, 0},
      {"", 5, 65535, false, 0},
      {"-1", 5, 65535, false, 0},
      {"+1", 5, 65535, false, 0},
      {" 1", 5, 65535, false, 0},
      {"1.5", 5, 65535, false, 0},
      {"1e3", 5, 65535, false, 0},
      {"18446744073709551615", 20, ~0ull, false, 0},  // more digits than the parser takes
      {"9999999999999999999", 19, ~0ull, true, 9999999999999999999ull},
  };
  for (const Case& c : cases) {
    uint64_t v = 42;
    EXPECT_EQ(qv_json::ParseUnsigned(c.text, c.digits, c.max, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 42u) << c.text;
  }
}

}  // namespace
