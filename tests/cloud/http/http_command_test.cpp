// qvOSHTTPCommand against a recorder of ours that keeps every request as
// received, a token server for bearer headers, and the fault server for
// stalls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "cloud/http/http_test_util.h"
#include "support/debug_capture.h"

namespace {

using qvtest::Control;
using qvtest::ControlCount;

struct Answer {
  int32_t result = -1;
  std::string body;
  bool has_body = false;
  uint32_t length = 0;
};

Answer Command(const std::string& address, const char* verb, const char* headers = "", const char* body = nullptr,
               uint32_t body_length = 0, uint32_t time_limit_ms = 0) {
  Answer a;
  char* response = reinterpret_cast<char*>(0x1);  // must be reset by the call
  a.result = qvOSHTTPCommand(address.c_str(), verb, headers, body, body_length, &response, &a.length, time_limit_ms);
  if (response != nullptr) {
    a.has_body = true;
    a.body.assign(response, a.length);
    EXPECT_EQ(response[a.length], '\0');
    QVFree(response);
  }
  return a;
}

class HttpCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { recorder_ = qvtest::StartFlaskApp("http_recorder_server.py", false); }
  std::string Url(const std::string& path) const { return recorder_.base_url() + path; }
  std::string Last(const std::string& part) const { return Control(recorder_, "/_test/request/-1/" + part); }
  std::string LastHeader(const std::string& name) const { return Last("header/" + name); }
  int Count() const { return ControlCount(recorder_, "/_test/count"); }
  qvtest::Server recorder_;
};

TEST_F(HttpCommandTest, VerbTableSendsBodiesAndHeadersAsGiven) {
  const std::string binary("a\0b\xff\r\nc", 7);
  struct Case {
    const char* verb;
    std::string body;
    const char* method;    // as the server received it
    std::string received;  // body as received
  } cases[] = {
      {"POST", "a=1&b=2", "POST", "a=1&b=2"},
      {"post", "lower", "POST", "lower"},
      {"POST", "", "POST", ""},
      {"PATCH", R"({"x":1})", "PATCH", R"({"x":1})"},
      {"Patch", "", "PATCH", ""},
      {"PUT", binary, "PUT", binary},
      {"put", "", "PUT", ""},
      {"DELETE", "gone", "DELETE", "gone"},
      {"delete", "", "DELETE", ""},
      {"GET", "never sent", "GET", ""},
      {"get", "", "GET", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " with " + std::to_string(c.body.size()) + " bytes");
    const Answer a = Command(Url("/rec/item"), c.verb, "X-Test: one", c.body.empty() ? nullptr : c.body.data(),
                             static_cast<uint32_t>(c.body.size()));
    EXPECT_EQ(a.result, 1);
    EXPECT_EQ(Last("method"), c.method);
    EXPECT_EQ(Last("body"), c.received);
    EXPECT_EQ(LastHeader("X-Test"), "one");
    EXPECT_EQ(a.body, "got " + std::string(c.method) + " " + std::to_string(c.received.size()) + " bytes");
  }
  const int before = Count();
  EXPECT_EQ(Command(Url("/rec/item"), "HEAD").result, 0);
  EXPECT_EQ(Command(Url("/rec/item"), "PO").result, 0);
  EXPECT_EQ(Count(), before);
}

TEST_F(HttpCommandTest, HeaderTextIsReadNeverWrittenAndSplitOnA7) {
  // A string literal (read-only memory): splitting it in place would crash.
  static const char kHeaders[] = "X-One: 1\xA7X-Two: two\xA7\xA7  X-Three: 3 \r\n\xC2\xA7X-Four: 4\xA7";
  const std::string before(kHeaders);
  ASSERT_EQ(Command(Url("/rec/h"), "GET", kHeaders).result, 1);
  EXPECT_EQ(before, kHeaders);
  EXPECT_EQ(LastHeader("X-One"), "1");
  EXPECT_EQ(LastHeader("X-Two"), "two");
  EXPECT_EQ(LastHeader("X-Three"), "3");
  EXPECT_EQ(LastHeader("X-Four"), "4");
}

TEST_F(HttpCommandTest, ResponsesAndErrorBodies) {
  const Answer ok = Command(Url("/rec/r?body=payload"), "GET");
  EXPECT_EQ(ok.result, 1);
  EXPECT_EQ(ok.body, "payload");
  EXPECT_EQ(ok.length, 7u);

  // 204: success with an empty text of its own.
  const Answer empty = Command(Url("/rec/r?status=204"), "DELETE");
  EXPECT_EQ(empty.result, 1);
  EXPECT_TRUE(empty.has_body);
  EXPECT_EQ(empty.length, 0u);

  for (const char* status : {"404", "500", "401", "403"}) {
    const Answer error = Command(Url(std::string("/rec/r?status=") + status + "&body=error+page"), "GET");
    EXPECT_EQ(error.result, 0) << status;
    EXPECT_FALSE(error.has_body) << status;
    EXPECT_EQ(error.length, 0u) << status;
  }

  // Without a length pointer the response is released; a length pointer
  // without a response pointer is refused before any request.
  char* response = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(qvOSHTTPCommand(Url("/rec/r").c_str(), "GET", "", nullptr, 0, &response, nullptr, 0), 1);
  EXPECT_EQ(response, nullptr);
  const int before = Count();
  uint32_t length = 5;
  EXPECT_EQ(qvOSHTTPCommand(Url("/rec/r").c_str(), "GET", "", nullptr, 0, nullptr, &length, 0), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(qvOSHTTPCommand(nullptr, "GET", "", nullptr, 0, nullptr, nullptr, 0), 0);
  EXPECT_EQ(qvOSHTTPCommand(Url("/rec/r").c_str(), "GET", nullptr, nullptr, 0, nullptr, nullptr, 0), 0);
  EXPECT_EQ(qvOSHTTPCommand(Url("/rec/r").c_str(), "POST", "", nullptr, 4, nullptr, nullptr, 0), 0);
  EXPECT_EQ(Count(), before);
}

TEST_F(HttpCommandTest, AddressesEscapedOrRefused) {
  ASSERT_EQ(Command(Url("/rec/a+b#c"), "GET").result, 1);
  EXPECT_EQ(Last("path"), "/rec/a%2bb%23c");

  // 4095 characters go out whole; one more is refused, not cut.
  const std::string base = Url("/rec/");
  std::string longest = base + std::string(4095 - base.size(), 'p');
  ASSERT_EQ(longest.size(), 4095u);
  EXPECT_EQ(Command(longest, "GET").result, 1);
  EXPECT_EQ(Last("path").size(), 4095 - recorder_.base_url().size());
  const int before = Count();
  EXPECT_EQ(Command(longest + "p", "GET").result, 0);
  EXPECT_EQ(Count(), before);
  // Escaping that makes it too long is refused as well.
  EXPECT_EQ(Command(base + std::string(4095 - base.size() - 1, 'p') + "+", "GET").result, 0);
  EXPECT_EQ(Count(), before);
}

TEST_F(HttpCommandTest, RedirectChains) {
  struct Case {
    const char* path;
    const char* verb;
    const char* body;
    int32_t result;
    const char* final_method;  // of the last request the server saw
    const char* final_body;
  } cases[] = {
      {"/redirect/5", "GET", nullptr, 1, "GET", ""},
      {"/redirect/6", "GET", nullptr, 0, "GET", ""},  // the sixth is not followed
      {"/redirect/2?code=307", "POST", "keep me", 1, "POST", "keep me"},
      {"/redirect/2?code=308", "PUT", "put me", 1, "PUT", "put me"},
      {"/redirect/1?code=303", "POST", "dropped", 1, "GET", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const int before = Count();
    const Answer a = Command(Url(c.path), c.verb, "", c.body, c.body ? static_cast<uint32_t>(strlen(c.body)) : 0);
    EXPECT_EQ(a.result, c.result);
    if (c.result == 1) {
      EXPECT_EQ(a.body, "end of chain");
    }
    EXPECT_EQ(Last("method"), c.final_method);
    EXPECT_EQ(Last("body"), c.final_body);
    const int hops = std::stoi(std::string(c.path).substr(10, 1));
    EXPECT_EQ(Count() - before, c.result == 1 ? hops + 1 : 6);
  }
}

TEST_F(HttpCommandTest, RedirectNotFollowedLogsOnlyStatusAndRedactedLocation) {
  qvtest::DebugCapture capture;
  EXPECT_EQ(Command(Url("/goto?code=301&url=") + "ftp%3A%2F%2F127.0.0.1%2Fx%3Ftoken%3Dabc123", "GET").result, 0);
  const std::string text = capture.text();
  EXPECT_NE(text.find("redirect 301 to <ftp://127.0.0.1/x?token=<redacted>>"), std::string::npos) << text;
  EXPECT_EQ(text.find("abc123"), std::string::npos);
  EXPECT_EQ(text.find("Content-Type"), std::string::npos);
}

TEST(HttpCommandTls, HttpsRedirectsOnlyToHttps) {
  qvtest::EnsureTestCa();
  qvtest::Server secure = qvtest::StartFlaskApp("http_recorder_server.py", true);
  qvtest::Server plain = qvtest::StartFlaskApp("http_recorder_server.py", false);
  const std::string to_plain = secure.base_url() + "/goto?url=" + plain.base_url() + "/rec/x";
  EXPECT_EQ(Command(to_plain, "GET").result, 0);
  EXPECT_EQ(ControlCount(plain, "/_test/count"), 0);
  // https to https (another host name of the same server) is followed.
  const std::string to_secure =
      secure.base_url() + "/goto?url=https://127.0.0.1:" + std::to_string(secure.port()) + "/rec/y";
  EXPECT_EQ(Command(to_secure, "GET").result, 1);
  EXPECT_EQ(Control(secure, "/_test/request/-1/path"), "/rec/y");
  // An http request may be sent on to https.
  const std::string upgrade = plain.base_url() + "/goto?url=" + secure.base_url() + "/rec/z";
  EXPECT_EQ(Command(upgrade, "GET").result, 1);
  EXPECT_EQ(Control(secure, "/_test/request/-1/path"), "/rec/z");
}

TEST(HttpCommandTls, BearerTokenStaysWithItsHost) {
  qvtest::EnsureTestCa();
  const std::string clients = qvtest::ConfigDir() + "token_clients.json";
  std::ofstream(clients) << R"({"svc": {"secret": "pa:ss"}})";
  qvtest::Server server = qvtest::StartFlaskApp("oauth2_server.py", true, {"--clients", clients});
  const std::string host = qvtest::HostOf(server);
  qvtest::SetString(qvtest::OAuth2Key(host), "oauth2server", server.base_url() + "/token");
  qvtest::WriteClientFile(host,
                          R"({"client_id": "svc", "client_secret": "pa:ss", "grant_type": "client_credentials"})");
  const std::string port = std::to_string(server.port());

  // The same host keeps the token along a redirect.
  Answer same = Command(server.base_url() + "/api/goto?url=https://localhost:" + port + "/api/next", "GET");
  EXPECT_EQ(same.result, 1);
  EXPECT_EQ(same.body, "hello svc\n");
  const std::string token = Control(server, "/_test/api/-1/header/Authorization");
  EXPECT_EQ(token.rfind("Bearer tok/", 0), 0u) << token;
  // Another host name does not get it: the resource there refuses.
  Answer other = Command(server.base_url() + "/api/goto?url=https://127.0.0.1:" + port + "/api/next", "GET");
  EXPECT_EQ(other.result, 0);
  EXPECT_EQ(Control(server, "/_test/api/-2/header/Authorization").rfind("Bearer tok/", 0), 0u);
  EXPECT_EQ(Control(server, "/_test/api/-1/header/Authorization"), "<status 404>");
}

TEST(HttpCommandStall, StalledServerHitsTheStallLimit) {
  qvtest::Server fault = qvtest::StartFaultServer(false);
  qvtest::FaultScript(fault, R"([{"path_regex": "^/stall", "action": {"stall_s": 30}}])");
  qvtest::SetDword("Quorvex\\Advanced", "HttpStallSeconds", 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Command(fault.base_url() + "/stall", "GET").result, 0);
  EXPECT_EQ(Command(fault.base_url() + "/stall", "POST", "", "body", 4).result, 0);
  // Both ended long before the server would have answered.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
  EXPECT_EQ(qvtest::FaultLog(fault).size(), 2u);
}

}  // namespace

// Answers the size of the library's limits: an answer of exactly the default
// 64 MiB comes whole (nginx sends it); with the limit lowered, an answer of
// exactly the limit comes and one byte more fails the request (last error
// 223) instead of growing without end.
TEST(HttpCommandLimits, LargeAnswersComeWholeUpToTheResponseLimit) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("httpcommand." + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  std::mt19937 gen(11);
  std::string content(64u << 20, '\0');
  for (char& c : content) c = static_cast<char>(gen());
  std::ofstream(root / "64m.bin", std::ios::binary) << content;
  std::ofstream(root / "1m.bin", std::ios::binary) << content.substr(0, 1u << 20);
  std::ofstream(root / "1m1.bin", std::ios::binary) << content.substr(0, (1u << 20) + 1);
  qvtest::Server nginx = qvtest::StartNginx(false, root.string());
  struct Case {
    const char* name;
    uint32_t limit;  // HttpResponseLimit; 0: the default
    size_t size;
    int32_t result;
    uint32_t last_error;  // of a failure
  } cases[] = {
      {"/64m.bin", 0, 64u << 20, 1, 0},
      {"/1m.bin", 1u << 20, 1u << 20, 1, 0},
      {"/1m1.bin", 1u << 20, (1u << 20) + 1, 0, 223},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::SetDword("Quorvex\\Advanced", "HttpResponseLimit", c.limit);
    qvtest::DebugCapture capture;
    qvOSSetLastError(77);
    const Answer a = Command(nginx.base_url() + c.name, "GET");
    ASSERT_EQ(a.result, c.result);
    if (c.result == 1) {
      EXPECT_EQ(a.length, c.size);
      EXPECT_TRUE(a.body == content.substr(0, c.size));
    } else {
      EXPECT_FALSE(a.has_body);
      EXPECT_EQ(qvOSGetLastError(), c.last_error);
      EXPECT_NE(capture.text().find("HttpResponseLimit"), std::string::npos) << capture.text();
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

// An answer that never ends stops at the response limit with or without a
// time limit of the caller's; one that trickles stops at the caller's time
// limit, within a second of it. Each failure is reported and leaves its
// last error.
TEST(HttpCommandLimits, EndlessAndTricklingAnswersEndAtTheirBound) {
  qvtest::Server stream = qvtest::StartFlaskApp("stream_server.py", false);
  qvtest::SetDword("Quorvex\\Advanced", "HttpResponseLimit", 4u << 20);
  qvtest::SetDword("Quorvex\\Advanced", "HttpStallSeconds", 30);
  struct Case {
    const char* path;
    const char* verb;
    uint32_t time_limit_ms;
    uint32_t last_error;
    const char* report;
  } cases[] = {
      {"/big/8388608", "GET", 0, 223, "HttpResponseLimit"},  // ends, but beyond the limit
      {"/endless", "GET", 0, 223, "HttpResponseLimit"},
      {"/endless", "POST", 60000, 223, "HttpResponseLimit"},
      {"/trickle?every_ms=100&piece=10", "GET", 1500, 1460, "Timeout"},
      {"/trickle?every_ms=100&piece=10", "PUT", 1500, 1460, "Timeout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " " + c.path);
    qvtest::DebugCapture capture;
    qvOSSetLastError(77);
    const auto start = std::chrono::steady_clock::now();
    const Answer a = Command(stream.base_url() + c.path, c.verb, "", "body", 4, c.time_limit_ms);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(a.result, 0);
    EXPECT_FALSE(a.has_body);
    EXPECT_EQ(qvOSGetLastError(), c.last_error);
    EXPECT_NE(capture.text().find(c.report), std::string::npos) << capture.text();
    if (c.time_limit_ms != 0) {
      EXPECT_LT(took, std::chrono::milliseconds(c.time_limit_ms + 1000));
    }
  }
}
