// Redaction of web addresses for log lines.
#include "diag/redact.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qvutil.h"
#include "support/debug_capture.h"

namespace {

using qv_diag::IsSensitiveQueryKey;
using qv_diag::RedactUrlForLog;

struct RedactCase {
  const char* name;
  const char* in;
  const char* out;
};

const RedactCase kCases[] = {
    {"s3 path without query", "s3://bucket/folder/clip.mxf", "s3://bucket/folder/clip.mxf"},
    {"user and password", "https://joe:pa55@example.com/a/b?x=1#top", "https://<redacted>@example.com/a/b?x=1#top"},
    {"signature, empty sig, harmless parameter", "https://h/p?signature=abc&sig=&size=10",
     "https://h/p?signature=<redacted>&sig=<redacted>&size=10"},
    {"key case does not matter", "https://h/p?X-Amz-Security-Token=t1&AWSAccessKeyId=AKIA&PASSWORD=pw",
     "https://h/p?X-Amz-Security-Token=<redacted>&AWSAccessKeyId=<redacted>&PASSWORD=<redacted>"},
    {"parameter without value before a token", "https://h/p?flag&token=abc", "https://h/p?flag&token=<redacted>"},
    {"@ only in the path", "https://example.com/users/@me?q=1", "https://example.com/users/@me?q=1"},
    {"@ only in the query", "https://example.com/p?mail=a@b.org", "https://example.com/p?mail=a@b.org"},
    {"@ in the path behind a port", "http://localhost:8080/p?mail=a@b.org", "http://localhost:8080/p?mail=a@b.org"},
    {"all user-agent style keys", "https://h/?x-amz-credential=c&x-amz-signature=s&credential=c2&secret=s2",
     "https://h/?x-amz-credential=<redacted>&x-amz-signature=<redacted>&credential=<redacted>&secret=<redacted>"},
    // Secrets the plain form missed.
    {"password holding a slash", "s3://AKIAEXAMPLE:wJalr/XUtnF+EMI@bucket/key", "s3://<redacted>@bucket/key"},
    {"password holding a question mark", "https://joe:pa?ss@host/x", "https://<redacted>@host/x"},
    {"token in the fragment", "https://app/cb#access_token=tok&state=1",
     "https://app/cb#access_token=<redacted>&state=1"},
    {"fragment after the query", "https://h/p?token=abc#password=pw&x=1", "https://h/p?token=<redacted>&x=1"},
    {"password in the fragment", "https://h/p?a=1#x=2&password=pw", "https://h/p?a=1#x=2&password=<redacted>"},
    {"token ending at a fragment", "https://h/p?a=1&token=abc#frag", "https://h/p?a=1&token=<redacted>"},
    {"Google signed address", "https://storage.googleapis.com/b/o?X-Goog-Credential=c&X-Goog-Signature=s&x=1",
     "https://storage.googleapis.com/b/o?X-Goog-Credential=<redacted>&X-Goog-Signature=<redacted>&x=1"},
    {"OAuth2 parameters", "https://t/token?code=c&client_secret=s&refresh_token=r&id_token=i",
     "https://t/token?code=<redacted>&client_secret=<redacted>&refresh_token=<redacted>&id_token=<redacted>"},
    {"API keys", "https://api/x?key=k&api_key=a&apikey=b",
     "https://api/x?key=<redacted>&api_key=<redacted>&apikey=<redacted>"},
    {"encoded key", "https://h/p?X%2DAmz%2DSignature=s", "https://h/p?X%2DAmz%2DSignature=<redacted>"},
    {"second query mark", "https://h/p?a=1?token=t", "https://h/p?a=1?token=<redacted>"},
    {"every address of a line", "GET https://u:p@h/a?sig=1 then https://h2/b?token=2 done",
     "GET https://<redacted>@h/a?sig=<redacted> then https://h2/b?token=<redacted> done"},
    {"no scheme", "bucket/key?signature=s", "bucket/key?signature=<redacted>"},
    {"empty", "", ""},
};

TEST(RedactUrlForLog, Table) {
  for (const RedactCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RedactUrlForLog(c.in), c.out);
  }
  EXPECT_EQ(RedactUrlForLog(nullptr), "<null>");
}

TEST(IsSensitiveQueryKey, WholeLowerCaseNamesOnly) {
  for (const char* k : {"access_token", "awsaccesskeyid", "credential", "password", "secret", "sig", "signature",
                        "token", "x-amz-credential", "x-amz-security-token", "x-amz-signature", "x-goog-signature",
                        "x-goog-credential", "client_secret", "refresh_token", "id_token", "code", "key", "api_key"})
    EXPECT_TRUE(IsSensitiveQueryKey(k)) << k;
  for (const char* k : {"Token", "tokens", "signed", "size", "", "x-amz-date", "keyword"})
    EXPECT_FALSE(IsSensitiveQueryKey(k)) << k;
}

TEST(RedactUrlForLog, JsonDumpShowsAddressesRedacted) {
  const char* js = R"({"url":"https://h/p?X-Amz-Signature=deadbeef&a=1"})";
  jsmn_parser p;
  jsmntok_t tokens[8];
  jsmn_init(&p);
  int n = jsmn_parse(&p, js, std::strlen(js), tokens, 8);
  ASSERT_GT(n, 0);
  qvtest::DebugCapture capture;
  jsmn_dump(js, tokens, static_cast<size_t>(n), 0);
  EXPECT_NE(capture.text().find("X-Amz-Signature=<redacted>&a=1"), std::string::npos) << capture.text();
  EXPECT_EQ(capture.text().find("deadbeef"), std::string::npos);
}

}  // namespace
