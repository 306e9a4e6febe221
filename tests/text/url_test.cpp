// URL coders against libcurl's curl_easy_escape / curl_easy_unescape.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qvutil.h"

namespace {

// Compares the URL coders with curl's own, byte by byte and on random text, and pins in tables the
// cases where they differ on purpose. Each test gets a fresh curl handle from SetUp, which
// TearDown releases. CurlEscape and CurlUnescape copy curl's result into a std::string and free
// curl's block, while Param returns the library's encoding of the same input.
class UrlCoders : public ::testing::Test {
 protected:
  void SetUp() override {
    curl_ = curl_easy_init();
    // A failure here skips the test body but still runs TearDown, where curl_easy_cleanup accepts
    // a null handle.
    ASSERT_NE(curl_, nullptr);
  }
  void TearDown() override { curl_easy_cleanup(curl_); }

  std::string CurlEscape(const std::string& s) {
    char* e = curl_easy_escape(curl_, s.data(), static_cast<int>(s.size()));
    std::string out(e);
    curl_free(e);
    return out;
  }
  std::string CurlUnescape(const std::string& s) {
    int n = 0;
    char* u = curl_easy_unescape(curl_, s.data(), static_cast<int>(s.size()), &n);
    // Built from the length because decoded text can hold a zero byte, for example from %00.
    std::string out(u, static_cast<size_t>(n));
    curl_free(u);
    return out;
  }
  static std::string Param(const std::string& s) {
    // The worst case is three characters, %XX, for each byte, plus the terminator.
    std::string out(s.size() * 3 + 1, '\0');
    out.resize(static_cast<size_t>(qvEncodeURLParam(s.c_str(), out.data())));
    return out;
  }

  CURL* curl_ = nullptr;
};

// Each byte is either kept or written as curl writes it; what we keep is
// never a character that splits or ends a query.
TEST_F(UrlCoders, ParamBytesMatchCurl) {
  for (int b = 1; b < 256; b++) {
    const std::string one(1, static_cast<char>(b));
    const std::string ours = Param(one);
    if (ours.size() == 1) {
      EXPECT_EQ(ours, one);
      // The percent sign is missing from this list because the coder keeps it.
      EXPECT_EQ(std::string("\"#&+/;=?\\ ").find(static_cast<char>(b)), std::string::npos) << b;
      EXPECT_TRUE(b > 0x20 && b < 0x7F) << b;
    } else {
      EXPECT_EQ(ours, CurlEscape(one)) << b;
    }
  }
}

TEST_F(UrlCoders, ParamRoundTripsThroughCurl) {
  std::mt19937 rng(11);
  for (int iter = 0; iter < 500; iter++) {
    std::string s(rng() % 30, ' ');
    for (char& c : s) {
      c = static_cast<char>(1 + rng() % 255);
      // Left in, a random %41 would pass through the coder and come back from curl as A.
      if (c == '%') c = '&';  // "%" is kept for text already encoded
    }
    EXPECT_EQ(CurlUnescape(Param(s)), s);
  }
}

TEST_F(UrlCoders, ValueCannotAddParameters) {
  const std::string v = Param("x&admin=1#frag;y z+/");
  EXPECT_EQ(v.find_first_of("&=#; +/"), std::string::npos) << v;
  EXPECT_EQ(CurlUnescape(v), "x&admin=1#frag;y z+/");
  // Text already percent-encoded passes unchanged.
  EXPECT_EQ(Param("ab%2Bcd%3D"), "ab%2Bcd%3D");
  char dst[4];
  EXPECT_EQ(qvEncodeURLParam(nullptr, dst), 0);
  EXPECT_EQ(qvEncodeURLParam("a", nullptr), 0);
}

TEST_F(UrlCoders, UrlStringTable) {
  // Only the query is rewritten. The first = in a parameter ends its name and later ones belong to
  // the value, so a=b=c becomes a=b%3Dc. A bare name gains an =, and empty parameters vanish along
  // with their separators.
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://h/p/a.mxf", "https://h/p/a.mxf"},
      {"https://h/p?sig=ab==", "https://h/p?sig=ab%3D%3D"},
      {"https://h/p?a=b=c", "https://h/p?a=b%3Dc"},
      {"https://h/p?flag", "https://h/p?flag="},
      {"https://h/p?a=", "https://h/p?a="},
      {"https://h/p?&&a=1&&b=2&", "https://h/p?a=1&b=2"},
      {"https://h/p?sig=a+b/c&sv=2020-04-08", "https://h/p?sig=a%2Bb%2Fc&sv=2020-04-08"},
      {"https://h/p?q=a b", "https://h/p?q=a%20b"},
      {"https://h/p?sig=ab%2B%3D", "https://h/p?sig=ab%2B%3D"},
  };
  for (const auto& c : cases) {
    // The input is a literal in read-only memory: the coder must not write
    // into it.
    std::string out(std::strlen(c.in) * 3 + 8, '\0');
    const int n = qvEncodeURLString(c.in, out.data());
    EXPECT_EQ(out.substr(0, static_cast<size_t>(n)), c.want);
    EXPECT_EQ(out[static_cast<size_t>(n)], '\0');
  }
}

TEST_F(UrlCoders, DecodeMatchesCurlAndTurnsSlashes) {
  char out[64];
  // A literal slash becomes a backslash, but one decoded from %2f stays a slash. The incomplete
  // escapes %zz and %4 are copied, which gives 11 characters.
  EXPECT_EQ(qvDecodeURLString("a/b%2fc%41%zz%4", out), 11);
  EXPECT_STREQ(out, "a\\b/cA%zz%4");
  EXPECT_EQ(qvDecodeURLString("a+b", out), 3);
  EXPECT_STREQ(out, "a+b");
  std::mt19937 rng(5);
  // There is no slash here, since the coder would turn it and curl would not. The frequent hex
  // digits make valid escapes likely, while g and z produce broken ones.
  const char alphabet[] = "abc%0123456789ABCDEFfgz+ ";
  for (int iter = 0; iter < 500; iter++) {
    std::string s(rng() % 20, 'a');
    for (char& c : s) c = alphabet[rng() % (sizeof alphabet - 1)];
    std::string ours(s.size() + 1, '\0');
    ours.resize(static_cast<size_t>(qvDecodeURLString(s.c_str(), ours.data())));
    EXPECT_EQ(ours, CurlUnescape(s)) << s;
  }
}

}  // namespace
