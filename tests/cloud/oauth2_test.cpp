// The OAuth2 token client against a token endpoint of ours that checks
// each grant the way RFC 6749 describes it.
#include "cloud/oauth2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cloud/http/http_common.h"
#include "cloud/http/http_test_util.h"
#include "cloud/s3/s3_settings.h"
#include "support/debug_capture.h"

namespace {

using namespace qv_cloud;
using qvtest::Control;
using qvtest::ControlCount;

// The clients the token server knows (secrets with characters that need
// escaping in JSON and in a form body).
const char kClients[] = R"({
  "app one": {"secret": "s3cr\"t/\u00e9&=", "refresh_token": "r+1/2", "expires_in": 3600},
  "svc": {"secret": "pa:ss", "expires_in": 3600},
  "u-app": {"secret": "x", "username": "ann@example.com", "password": "p&ss w"},
  "forever": {"secret": "f"},
  "huge": {"secret": "h", "expires_in": 4294968}
})";

// Gives each test its own token server, with the host's settings pointing at that server's token
// endpoint. Tests write a client file for the host, load it into an OAuth2TokenState and then ask
// the server what it received. Because the server is new for each test, its request count starts
// at zero.
class OAuth2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::EnsureTestCa();
    const std::string clients = qvtest::ConfigDir() + "token_clients.json";
    // The unnamed stream is closed at the end of this statement, so the file is complete on disk
    // before the server is started with it.
    std::ofstream(clients) << kClients;
    // With slashes escaped, the server's JSON carries "\/" in its tokens, which makes the client's
    // string decoding part of what is tested.
    server_ = qvtest::StartFlaskApp("oauth2_server.py", true, {"--clients", clients, "--escape-slashes"});
    host_ = qvtest::HostOf(server_);
    api_ = server_.base_url() + "/api/data";
    // The endpoint is configured per host, so this key must be built from the same host_ that
    // names the client file.
    qvtest::SetString(qvtest::OAuth2Key(host_), "oauth2server", server_.base_url() + "/token");
  }
  // The clock override is global: without this reset a fake time would carry over into the tests
  // that run later.
  void TearDown() override { SetOAuth2ClockForTest(nullptr); }

  int TokenRequests() { return ControlCount(server_, "/_test/token/count"); }
  // The form body of the last token request as the server received it.
  std::string LastBody() { return Control(server_, "/_test/token/-1/body"); }
  // Index -1 is the latest request. A header that was not sent comes back as the text "<status
  // 404>", which the tests compare against.
  std::string LastAuthorization() { return Control(server_, "/_test/token/-1/header/Authorization"); }

  qvtest::Server server_;
  std::string host_;
  std::string api_;
};

// Every grant of the client file, the exact form body the server received,
// and whether a token came back.
TEST_F(OAuth2Test, GrantTableSendsExactEscapedBodies) {
  // More than 25 tokens: a long client file still yields its client.
  std::string padding = R"("notes": [)";
  // Writes 0 to 39 with commas between and closes the array with "],", so the client's own members
  // can follow directly as valid JSON.
  for (int i = 0; i < 40; ++i) padding += std::to_string(i) + (i < 39 ? "," : "],");
  struct Case {
    const char* name;
    std::string file;
    const char* body;  // null: no request is made
    // Null means that no Authorization header may arrive. One row expects one: there the client id
    // and secret travel in the header and are absent from the body.
    const char* authorization;
    bool token;
    const char* server_error;
  } cases[] = {
      {"refresh grant, escapes decoded",
       "{" + padding + R"("client_id": "app one", "client_secret": "s3cr\"t\/\u00e9&=", "refresh_token": "r+1/2"})",
       "client_id=app%20one&client_secret=s3cr%22t%2F%C3%A9%26%3D&refresh_token=r%2B1%2F2&grant_type=refresh_token",
       nullptr, true, nullptr},
      {"client credentials in capitals, scope array",
       R"({"client_id": "svc", "client_secret": "pa:ss", "grant_type": "CLIENT_CREDENTIALS",
           "scope": ["storage.read", "https://x.example/auth"]})",
       "grant_type=client_credentials&scope=storage.read+https%3A%2F%2Fx.example%2Fauth", "Basic c3ZjOnBhOnNz", true,
       nullptr},
      {"password grant, scope text",
       R"({"client_id": "u-app", "client_secret": "x", "username": "ann@example.com", "password": "p&ss w",
           "scope": "a b"})",
       "client_id=u-app&client_secret=x&username=ann%40example.com&password=p%26ss%20w&grant_type=password&scope=a+b",
       nullptr, true, nullptr},
      {"named grant", R"({"client_id": "svc", "client_secret": "pa:ss", "grant_type": "urn:example:device"})",
       "client_id=svc&client_secret=pa%3Ass&grant_type=urn%3Aexample%3Adevice", nullptr, false,
       "ERROR-Type: unsupported_grant_type"},
      {"no grant: jwt bearer", R"({"client_id": "svc", "client_secret": "pa:ss"})",
       "client_id=svc&client_secret=pa%3Ass&grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer", nullptr, false,
       "ERROR-Desc: assertion missing"},
      {"client credentials without secret", R"({"client_id": "svc", "grant_type": "client_credentials"})", nullptr,
       nullptr, false, nullptr},
      {"password without user name", R"({"client_id": "u-app", "client_secret": "x", "password": "p"})", nullptr,
       nullptr, false, nullptr},
      {"no client id", R"({"client_secret": "x", "refresh_token": "r"})", nullptr, nullptr, false, nullptr},
      {"a value that reads like a key",
       R"({"client_id": "svc", "client_secret": "pa:ss", "note": "password", "p": "q"})",
       "client_id=svc&client_secret=pa%3Ass&grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer", nullptr, false,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::WriteClientFile(host_, c.file);
    qvtest::DebugCapture capture;
    // The debug lines are on: they name the client, never its secrets.
    qvtest::SetDword("Quorvex\\Default", "S3AdvancedDebugInfo", 1);
    // The settings are read again after the debug switch is written, so that the switch applies to
    // the load below.
    S3ReadSettings();
    // The server keeps counting across the rows, so each row compares with the count before its
    // own load.
    const int before = TokenRequests();
    // A fresh state per row keeps a token from an earlier row from passing for this one's.
    OAuth2TokenState state;
    OAuth2LoadHostClient(&state, api_.c_str(), OAuth2LoadForm::kOpen);
    // These rows lack something their grant needs, and the load has to stop before anything is
    // sent.
    if (c.body == nullptr) {
      EXPECT_EQ(TokenRequests(), before);
    } else {
      ASSERT_EQ(TokenRequests(), before + 1);
      EXPECT_EQ(LastBody(), c.body);
      EXPECT_EQ(LastAuthorization(), c.authorization != nullptr ? c.authorization : "<status 404>");
      // The log gives the length of the body, which helps in debugging without revealing what is
      // in it.
      EXPECT_NE(capture.text().find("OAuth2 token request body length: " + std::to_string(strlen(c.body))),
                std::string::npos);
    }
    if (c.token) {
      // The server writes "/" as "\/": the token is stored decoded.
      EXPECT_EQ(state.accessToken.rfind("tok/", 0), 0u) << state.accessToken;
      EXPECT_EQ(state.accessToken.find('\\'), std::string::npos);
      EXPECT_EQ(state.tokenType, "Bearer");
    } else {
      EXPECT_TRUE(state.accessToken.empty());
    }
    if (c.server_error != nullptr) {
      EXPECT_NE(capture.text().find(c.server_error), std::string::npos);
    }
    const std::string logged = capture.text();
    // The encoded Basic value is searched for as well as plain pieces of the secrets. "s3cr" stops
    // before the first character that JSON or form escaping would alter, so it finds either
    // spelling.
    for (const char* secret : {"s3cr", "pa:ss", "p&ss", "r+1/2", "tok/", "c3ZjOnBhOnNz"})
      EXPECT_EQ(logged.find(secret), std::string::npos);
  }
}

TEST_F(OAuth2Test, BearerTokenReachesTheResourceAndIsRenewedAfterRefusal) {
  // The "forever" client has no expires_in on the server, so its token comes without a lifetime.
  qvtest::WriteClientFile(host_,
                          R"({"client_id": "forever", "client_secret": "f", "grant_type": "client_credentials"})");
  OAuth2TokenState state;
  ASSERT_TRUE(OAuth2LoadHostClient(&state, api_.c_str(), OAuth2LoadForm::kOpen));
  const std::string header = OAuth2BearerHeader(&state, api_.c_str());
  ASSERT_EQ(header, "Authorization: Bearer " + state.accessToken);
  EXPECT_EQ(qvtest::HttpGet(api_, {header}).status, 200);
  // No lifetime: the token is kept, however much time passes.
  EXPECT_FALSE(state.hasExpiry);
  EXPECT_EQ(OAuth2BearerHeader(&state, api_.c_str()), header);
  // One request covers the load and both header calls: a held token is reused, not fetched again.
  EXPECT_EQ(TokenRequests(), 1);

  // Revoking happens on the server alone, so the client goes on holding a token that is now
  // answered with 401.
  ASSERT_EQ(qvtest::HttpPost(server_.base_url() + "/_test/revoke", "").status, 200);
  EXPECT_EQ(qvtest::HttpGet(api_, {header}).status, 401);
  // A token without an expiry is never renewed by time, so the caller has to report the refusal.
  // The next header call then fetches a new token by itself, without another OAuth2LoadHostClient.
  OAuth2InvalidateToken(&state);
  const std::string renewed = OAuth2BearerHeader(&state, api_.c_str());
  EXPECT_EQ(TokenRequests(), 2);
  ASSERT_FALSE(renewed.empty());
  EXPECT_NE(renewed, header);
  EXPECT_EQ(qvtest::HttpGet(api_, {renewed}).status, 200);
}

// Times are 32-bit milliseconds that wrap to 0 after 4294967295, so expiry and clock cannot simply
// be compared. A token fetched at 0xFFFFFF00 for 3600000 ms expires at 3599744; at 0xFFFFFF10 the
// clock is numerically far larger, though 3599984 ms remain.
TEST(OAuth2Expiry, LessThanASecondLeftAcrossTheWrap) {
  struct Case {
    // The lifetime is needed beside the expiry. In the 30-day row 29 days remain after a day,
    // 2505600000 ms, which is more than a signed 32-bit difference can hold and would look like a
    // time already past.
    uint32_t fetched, lifetime, now;
    bool expiring;
  } cases[] = {
      {1000, 3600000, 1000, false},
      {1000, 3600000, 1000 + 3600000 - 1000, false},  // exactly a second left
      {1000, 3600000, 1000 + 3600000 - 999, true},
      {1000, 3600000, 1000 + 3600000 + 5, true},   // past
      {0xFFFFFF00u, 3600000, 0xFFFFFF10u, false},  // expiry after the wrap, clock before it
      {0xFFFFFF00u, 3600000, 0x00000100u, false},  // both after the wrap
      {0xFFFFFF00u, 3600000, 0xFFFFFF00u + 3600000 - 500, true},
      {0xFFFFFF00u, 1500, 0xFFFFFF00u + 501, true},
      {5, 30u * 86400 * 1000, 5 + 86400 * 1000, false},  // a 30-day lifetime, a day in
      {5, 500, 5, true},                                 // born expiring
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fetched << " + " << c.lifetime << " at " << c.now);
    // The unsigned sum wraps by the rules of the language, which yields the expiry value that each
    // row is about.
    EXPECT_EQ(OAuth2TokenExpiring(c.fetched + c.lifetime, c.lifetime, c.now), c.expiring);
  }
}

// The replacement clock is a plain function, so the time it reports has to live outside the test;
// being atomic, it can be set while another thread reads it.
std::atomic<uint32_t> g_now{0};
uint32_t FakeNow() { return g_now.load(); }

TEST_F(OAuth2Test, ExpiresInSetsTheExpiryAcrossTheWrapAndRefreshesShortlyBefore) {
  // The fake clock must be in place before the load, since the expiry is worked out from the time
  // of the fetch.
  SetOAuth2ClockForTest(FakeNow);
  // This is 101 ms before the clock wraps to 0, so the one-hour lifetime ends at 3600000 - 101 =
  // 3599899.
  g_now = 0xFFFFFFFFu - 100;
  qvtest::WriteClientFile(host_,
                          R"({"client_id": "svc", "client_secret": "pa:ss", "grant_type": "client_credentials"})");
  OAuth2TokenState state;
  ASSERT_TRUE(OAuth2LoadHostClient(&state, api_.c_str(), OAuth2LoadForm::kOpen));
  ASSERT_TRUE(state.hasExpiry);
  EXPECT_EQ(state.tokenExpiryMs, static_cast<uint32_t>(0xFFFFFFFFu - 100 + 3600000u));
  const std::string first = OAuth2BearerHeader(&state, api_.c_str());
  // Two seconds are left, more than the one-second margin, so the same token is handed out.
  g_now = state.tokenExpiryMs - 2000;
  EXPECT_EQ(OAuth2BearerHeader(&state, api_.c_str()), first);
  EXPECT_EQ(TokenRequests(), 1);
  // Half a second is left, which is inside the margin: the token is replaced before the server
  // would refuse it.
  g_now = state.tokenExpiryMs - 500;
  const std::string second = OAuth2BearerHeader(&state, api_.c_str());
  EXPECT_EQ(TokenRequests(), 2);
  EXPECT_NE(second, first);
  // The new expiry counts from the moment of renewal, not from the old expiry.
  EXPECT_EQ(state.tokenExpiryMs, g_now + 3600000u);
}

TEST_F(OAuth2Test, LifetimeTooLongForTheClockIsKeptUntilRefused) {
  // The "huge" lifetime of 4294968 s is 4294968000 ms, 705 more than 32 bits can hold. Wrapped, it
  // would leave 704 ms, and the token would be renewed at every use; hasExpiry stays false
  // instead.
  qvtest::WriteClientFile(host_, R"({"client_id": "huge", "client_secret": "h", "grant_type": "client_credentials"})");
  OAuth2TokenState state;
  ASSERT_TRUE(OAuth2LoadHostClient(&state, api_.c_str(), OAuth2LoadForm::kOpen));
  EXPECT_FALSE(state.accessToken.empty());
  EXPECT_FALSE(state.hasExpiry);
  OAuth2BearerHeader(&state, api_.c_str());
  EXPECT_EQ(TokenRequests(), 1);
}

TEST_F(OAuth2Test, NoBearerHeaderOnPresignedAddresses) {
  qvtest::WriteClientFile(host_,
                          R"({"client_id": "svc", "client_secret": "pa:ss", "grant_type": "client_credentials"})");
  OAuth2TokenState state;
  ASSERT_TRUE(OAuth2LoadHostClient(&state, api_.c_str(), OAuth2LoadForm::kOpen));
  // A header for the plain address shows that the token is usable, so the empty results below come
  // from the query alone.
  ASSERT_FALSE(OAuth2BearerHeader(&state, api_.c_str()).empty());
  // A presigned address already carries its authorization in the query, and S3 refuses a request
  // that brings two kinds. Both the newer X-Amz names and the older AWSAccessKeyId count, in
  // either case of letters.
  for (const char* query : {"?X-Amz-Credential=AKIA%2F20260101", "?x-amz-credential=a", "?AWSAccessKeyId=AKIA&x=1",
                            "?X-Amz-Security-Token=t"})
    EXPECT_EQ(OAuth2BearerHeader(&state, (api_ + query).c_str()), "") << query;

  // The HTTP command does not add one either: the resource refuses the
  // request, and what it received carries no Authorization line.
  const std::string presigned = api_ + "?X-Amz-Credential=AKIA%2F20260101&X-Amz-Signature=abc";
  char* response = nullptr;
  uint32_t length = 0;
  EXPECT_EQ(qvOSHTTPCommand(presigned.c_str(), "GET", "", nullptr, 0, &response, &length, 0), 0);
  EXPECT_EQ(Control(server_, "/_test/api/-1/header/Authorization"), "<status 404>");
  // The same command on the plain address does add a token. It is given no state, so it finds the
  // client through the host's file itself.
  EXPECT_EQ(qvOSHTTPCommand(api_.c_str(), "GET", "", nullptr, 0, &response, &length, 0), 1);
  ASSERT_NE(response, nullptr);
  EXPECT_STREQ(response, "hello svc\n");
  // The response buffer passes to the caller, who has to release it with QVFree.
  QVFree(response);
}

TEST_F(OAuth2Test, ClientFileFoundWithoutLeadingDigitsAndDots) {
  // "7.localhost" resolves to loopback and matches the certificate's
  // "*.localhost"; its client file and endpoint are those of "localhost".
  qvtest::WriteClientFile(host_,
                          R"({"client_id": "svc", "client_secret": "pa:ss", "grant_type": "client_credentials"})");
  // The host differs from host_ by the leading "7." alone, and no file or endpoint is set up under
  // the longer name.
  const std::string address = "https://7." + host_ + "/api/data";
  OAuth2TokenState state;
  EXPECT_TRUE(OAuth2LoadHostClient(&state, address.c_str(), OAuth2LoadForm::kOpen));
  EXPECT_FALSE(state.accessToken.empty());
  EXPECT_EQ(TokenRequests(), 1);
}

TEST_F(OAuth2Test, NoEndpointOrAnUnsafeOneMakesNoRequest) {
  const std::string client = R"({"client_id": "svc", "client_secret": "pa:ss", "grant_type": "client_credentials"})";
  struct Case {
    const char* name;
    // Each row sets up everything but one condition, so its warning names the sole reason for the
    // refusal. The prefixes "none." and "other." are letters, which are not stripped the way "7."
    // is, so the settings of host_ do not apply.
    std::string address;
    std::string file_host;
    std::string endpoint;  // empty: none configured
    const char* warning;
  } cases[] = {
      {"no endpoint", "https://none." + host_ + "/x", "none." + host_, "", "Oauth2Server not found in config for"},
      {"plain http endpoint elsewhere", "https://other." + host_ + "/x", "other." + host_, "http://token.invalid/token",
       "neither https nor loopback"},
      {"plain http resource elsewhere", "http://files.invalid/x", "files.invalid", server_.base_url() + "/token",
       "not used for plain http"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::WriteClientFile(c.file_host, client);
    const std::string host(AuthorityOf(c.address));
    if (!c.endpoint.empty()) qvtest::SetString(qvtest::OAuth2Key(host), "oauth2server", c.endpoint);
    qvtest::DebugCapture capture;
    OAuth2TokenState state;
    // Both forms of loading must refuse, and each must log its warning once, which makes the count
    // of two below.
    for (OAuth2LoadForm form : {OAuth2LoadForm::kOpen, OAuth2LoadForm::kCommand})
      EXPECT_FALSE(OAuth2LoadHostClient(&state, c.address.c_str(), form));
    EXPECT_TRUE(state.accessToken.empty());
    // Asking for a header after a failed load yields nothing and adds no further warning to the
    // log.
    EXPECT_EQ(OAuth2BearerHeader(&state, c.address.c_str()), "");
    const std::string text = capture.text();
    size_t count = 0;
    for (size_t at = text.find(c.warning); at != std::string::npos; at = text.find(c.warning, at + 1)) ++count;
    EXPECT_EQ(count, 2u) << text;  // one per load
  }
  // The last row's endpoint is this very server, so a request made in spite of the warning would
  // be counted here.
  EXPECT_EQ(TokenRequests(), 0);
}

// A token server's error answer is the peer's text, and a server that
// echoes what it was sent puts the client's secrets there. The log shows the
// error code and a short description, the secrets hidden, on one line.
TEST(OAuth2ServerErrors, EchoedSecretsNeverReachTheLog) {
  qvtest::EnsureTestCa();
  qvtest::Server server =
      qvtest::StartFlaskApp(std::string(QVTEST_SOURCE_DIR) + "/tests/cloud/oauth2_refusing_server.py", true);
  const std::string host = qvtest::HostOf(server);
  qvtest::SetString(qvtest::OAuth2Key(host), "oauth2server", server.base_url() + "/token");
  const std::string api = server.base_url() + "/api/data";
  // Both values contain characters that a form body escapes, so the redaction has to recognise the
  // encoded spelling as well as the raw one.
  const std::string refresh = "1//0gREFRESHtoken+value/x=";
  const std::string secret = "CLIENTsecret/&=";
  constexpr size_t kDescriptionLimit = 160;
  const struct {
    // The client id selects the kind of error answer the refusing server gives.
    const char* client;
    const char* type_line;
    const char* description;  // what the description line begins with
  } cases[] = {
      {"echo-token", "ERROR-Type: invalid_grant\n", "refresh token <redacted> is not valid\n"},
      {"echo-body", "ERROR-Type: invalid_request\n",
       "could not read the body client_id=echo-body&client_secret=<redacted>&refresh_token=<redacted>"
       "&grant_type=refresh_token\n"},
      {"echo-url", "ERROR-Type: invalid_grant\n", "see https://idp.example/help?refresh_token=<redacted>&lang=en\n"},
      {"token-code", "ERROR-Type: <redacted>\n", "refused\n"},
      {"long", "ERROR-Type: invalid_grant\n", "\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"lines", "ERROR-Type: invalid_grant\n", "first ERROR(qvFile): forged line  third\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    // The JSON is put together by hand, which works because neither secret contains a quote or a
    // backslash.
    qvtest::WriteClientFile(host, std::string(R"({"client_id": ")") + c.client + R"(", "client_secret": ")" + secret +
                                      R"(", "refresh_token": ")" + refresh + R"("})");
    qvtest::DebugCapture capture;
    OAuth2TokenState state;
    OAuth2LoadHostClient(&state, api.c_str(), OAuth2LoadForm::kOpen);
    EXPECT_TRUE(state.accessToken.empty());
    const std::string text = capture.text();
    EXPECT_NE(text.find(c.type_line), std::string::npos) << text;
    const size_t desc = text.find("ERROR-Desc: ");
    ASSERT_NE(desc, std::string::npos) << text;
    const size_t start = desc + std::strlen("ERROR-Desc: ");
    const size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << text;
    // Expected texts that end in a newline match the whole line. The "long" row has none and
    // checks just the beginning, as its text is cut.
    EXPECT_EQ(text.compare(start, std::strlen(c.description), c.description), 0) << text;
    EXPECT_LE(end - start, kDescriptionLimit) << text;
    // A cut keeps whole characters: the two-byte ones come in pairs of bytes.
    if (std::string(c.client) == "long") {
      EXPECT_EQ(text.compare(end - 3, 3, "..."), 0) << text;
      // The limit counts bytes and includes the dots: 160 - 3 leaves 157, so at most 156 bytes, or
      // 78 two-byte characters, fit. An odd count would mean that a character was split.
      EXPECT_EQ((end - 3 - start) % 2, 0u) << text;
    }
    // The server's line breaks must turn into spaces, or its text could pass for a log line of the
    // program's own. This looks for such a line after a break, and the next check at the very
    // start of the log.
    EXPECT_EQ(text.find("\nERROR(qvFile): forged"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("ERROR(qvFile): forged", 0), std::string::npos) << text;
    // These are the parts of the secrets made of letters alone, which escaping leaves unchanged,
    // so one search covers raw and encoded leaks.
    for (const std::string& leaked : {std::string("REFRESHtoken"), std::string("CLIENTsecret")})
      EXPECT_EQ(text.find(leaked), std::string::npos) << text;
  }
}

// The host part of an address is used to find a client file, so separators, dot segments, escapes
// and user information must be refused before a file name is made of it. A port may follow once,
// and it needs digits: "host:" and the six-digit "host:123456" both fail.
TEST(OAuth2HostNames, OnlyPlainNamesAndPortsBecomeFileNames) {
  struct Case {
    const char* authority;
    bool plain;
  } cases[] = {
      {"localhost:8443", true},
      {"files.example.com", true},
      {"10.0.0.5", true},
      {"a-b.example", true},
      {"", false},
      {"a_b.example", false},
      {"../x", false},
      {"..%2Fx", false},
      {"user@host", false},
      {"host:", false},
      {"host:123456", false},
      {"host:80:81", false},
      {"[::1]:443", false},
      {"host\\x", false},
      {"ho st", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPlainHostName(c.authority), c.plain) << c.authority;
  OAuth2TokenState state;
  // The loader has to apply the same rule itself: both addresses are https, so the scheme is no
  // reason for the refusal.
  EXPECT_FALSE(OAuth2LoadHostClient(&state, "https://..%2F..%2Fconfig/x", OAuth2LoadForm::kOpen));
  EXPECT_FALSE(OAuth2LoadHostClient(&state, "https://user:pw@host/x", OAuth2LoadForm::kOpen));
}

}  // namespace
