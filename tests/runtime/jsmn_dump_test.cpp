#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvutil.h"
#include "support/debug_capture.h"

namespace {

std::vector<jsmntok_t> Parse(const std::string& js) {
  jsmn_parser p;
  jsmn_init(&p);
  int n = jsmn_parse(&p, js.data(), js.size(), nullptr, 0);
  EXPECT_GT(n, 0);
  std::vector<jsmntok_t> toks(static_cast<size_t>(n));
  jsmn_init(&p);
  EXPECT_EQ(jsmn_parse(&p, js.data(), js.size(), toks.data(), toks.size()), n);
  return toks;
}

TEST(JsmnDump, PrintsObjectsArraysAndCountsTokens) {
  const std::string js = R"({"a":1,"b":[true,"x"]})";
  auto toks = Parse(js);
  qvtest::DebugCapture capture;
  EXPECT_EQ(jsmn_dump(js.c_str(), toks.data(), toks.size(), 0), static_cast<int>(toks.size()));
  EXPECT_EQ(capture.text(), "\n'a': 1\n'b': \n   - true\n   - 'x'\n\n");
}

TEST(JsmnDump, ZeroCountAndShortCountsStopCleanly) {
  const std::string js = R"({"a":{"b":{"c":[1,2,3]}}})";
  auto toks = Parse(js);
  qvtest::DebugCapture capture;
  EXPECT_EQ(jsmn_dump(js.c_str(), toks.data(), 0, 0), 0);
  for (size_t count = 1; count <= toks.size(); count++) {
    int used = jsmn_dump(js.c_str(), toks.data(), count, 0);
    EXPECT_LE(used, static_cast<int>(count));
  }
}

TEST(JsmnDump, WebAddressesAreRedacted) {
  const std::string js = R"({"url":"https://user:secret@host.example/obj?X-Amz-Signature=abcd","plain":"hello"})";
  auto toks = Parse(js);
  qvtest::DebugCapture capture;
  jsmn_dump(js.c_str(), toks.data(), toks.size(), 0);
  const std::string out = capture.text();
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
  EXPECT_EQ(out.find("abcd"), std::string::npos) << out;
  EXPECT_NE(out.find("'hello'"), std::string::npos);
}

TEST(JsmnDump, DeepNestingIsBounded) {
  std::string js(20000, '[');
  js += std::string(20000, ']');
  jsmn_parser p;
  jsmn_init(&p);
  std::vector<jsmntok_t> toks(20000);
  ASSERT_EQ(jsmn_parse(&p, js.data(), js.size(), toks.data(), toks.size()), 20000);
  qvtest::DebugCapture capture;
  int used = jsmn_dump(js.c_str(), toks.data(), toks.size(), 0);
  EXPECT_GT(used, 0);
  EXPECT_LT(used, 20000);
}

}  // namespace
