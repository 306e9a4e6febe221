// The HTTP(S)/TAMS file kind against real servers on loopback: nginx for
// reads and TLS, our Flask server (tests/servers/http_file_server.py) for
// probes, sizes, statuses, redirects, writes and servers that misbehave, and
// the fault server in front of nginx for cut transfers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cloud/http/http_fetch.h"
#include "cloud/http/http_test_util.h"
#include "file/handle_cache.h"
#include "qvutil/file.h"
#include "qvutil/os.h"
#include "servers/harness.h"
#include "support/debug_capture.h"

namespace {

constexpr uint32_t kRead = QV_GENERIC_READ;
constexpr uint32_t kWrite = QV_GENERIC_WRITE;
constexpr uint64_t kUnknownSizeForTest = ~0ull;

int64_t OpenRead(const std::string& url) {
  return qvOSCreateFile(url.c_str(), kRead, QV_FILE_SHARE_READ, nullptr, QV_OPEN_EXISTING, 0, 0);
}

int64_t OpenWrite(const std::string& url) {
  return qvOSCreateFile(url.c_str(), kWrite, 0, nullptr, QV_CREATE_ALWAYS, 0, 0);
}

uint64_t SizeOf(int64_t h) {
  uint64_t size = 0;
  EXPECT_EQ(qvOSGetFileSizeEx(h, &size), 1);
  return size;
}

// Reads to the end in pieces of `piece` bytes (bounded), answering what came.
std::string ReadAll(int64_t h, uint32_t piece, size_t limit = 64u << 20) {
  std::string out;
  std::vector<char> buf(piece);
  while (out.size() < limit) {
    uint32_t got = 0;
    if (qvOSReadFile(h, buf.data(), piece, &got, nullptr) == 0 || got == 0) break;
    out.append(buf.data(), got);
  }
  return out;
}

// Byte i of the Flask server's objects.
std::string Generated(size_t n, size_t first = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((first + i) % 251);
  return s;
}

// Opens the address and checks that it holds the server's n bytes.
void ExpectObject(const std::string& url, size_t n) {
  int64_t h = OpenRead(url);
  ASSERT_NE(h, -1);
  EXPECT_EQ(SizeOf(h), n);
  EXPECT_EQ(ReadAll(h, 4096), Generated(n));
  qvOSCloseFile(h);
}

struct LogLine {
  std::string method, path, range, content_range;
  long long body_length = 0;
  bool authorization = false;
};

std::vector<LogLine> ServerLog(const qvtest::Server& s) {
  std::vector<LogLine> lines;
  std::istringstream in(qvtest::HttpGet(s.base_url() + "/_log").body);
  std::string line;
  while (std::getline(in, line)) {
    LogLine l;
    std::istringstream f(line);
    std::string len;
    std::getline(f, l.method, '\t');
    std::getline(f, l.path, '\t');
    std::getline(f, l.range, '\t');
    std::getline(f, l.content_range, '\t');
    std::getline(f, len, '\t');
    l.body_length = std::atoll(len.c_str());
    std::string auth;
    std::getline(f, auth, '\t');
    l.authorization = auth == "auth";
    lines.push_back(l);
  }
  return lines;
}

size_t CountPath(const std::vector<LogLine>& log, const std::string& path) {
  size_t n = 0;
  for (const auto& l : log) n += l.path == path;
  return n;
}

class HttpFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qvtest::EnsureTestCa(); }
  void TearDown() override {
    qv_cloud::HttpFetchFailMultiAddForTest(false);
    // Idle records outlive the process by design; the leak checker would
    // count them.
    qv_file::ReleaseIdleCachedRecordsForTest();
  }

  // A folder of files for nginx: clip.bin, clip.MXF and clip, each 3 MiB +
  // 123 bytes of the same random data.
  void MakeRoot() {
    root_ = std::filesystem::temp_directory_path() / ("httpfile." + std::to_string(getpid()));
    std::filesystem::create_directories(root_);
    std::mt19937 gen(7);
    content_.resize((3u << 20) + 123);
    for (char& c : content_) c = static_cast<char>(gen());
    for (const char* name : {"clip.bin", "clip.MXF", "clip"}) std::ofstream(root_ / name, std::ios::binary) << content_;
  }
  ~HttpFileTest() override {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }

  std::filesystem::path root_;
  std::string content_;
};

// Sequential and scattered reads over HTTP and HTTPS, with the default and
// the ".mxf" read-ahead, give the file's bytes.
TEST_F(HttpFileTest, ReadsFromNginxGiveTheFilesBytes) {
  MakeRoot();
  for (bool https : {false, true}) {
    qvtest::Server nginx = qvtest::StartNginx(https, root_.string());
    for (const char* name : {"/clip.bin", "/clip.MXF"}) {
      for (uint32_t piece : {100u, 300u << 10, 4u << 20}) {
        SCOPED_TRACE(nginx.base_url() + name + " piece " + std::to_string(piece));
        int64_t h = OpenRead(nginx.base_url() + name);
        ASSERT_NE(h, -1);
        EXPECT_EQ(SizeOf(h), content_.size());
        EXPECT_TRUE(ReadAll(h, piece) == content_);
        uint32_t got = 7;
        char byte;
        EXPECT_EQ(qvOSReadFile(h, &byte, 1, &got, nullptr), 0);  // at the end
        EXPECT_EQ(got, 0u);
        // Scattered reads, each checked against the file.
        std::mt19937 gen(piece);
        for (int i = 0; i < 20; ++i) {
          const uint64_t at = gen() % content_.size();
          ASSERT_EQ(qvOSSeek(h, static_cast<int64_t>(at)), static_cast<int64_t>(at));
          std::string buf(5000, '\0');
          ASSERT_EQ(qvOSReadFile(h, buf.data(), 5000, &got, nullptr), 1);
          EXPECT_EQ(buf.substr(0, got), content_.substr(at, 5000)) << at;
        }
        qvOSCloseFile(h);
      }
    }
  }
}

// tamss:// is https and tams:// is http; a name with an extension is probed
// with the range 0-0, one without with HEAD.
TEST_F(HttpFileTest, TamsSchemesAndTheProbe) {
  for (bool https : {false, true}) {
    qvtest::Server s = qvtest::StartFlaskApp("http_file_server.py", https);
    const std::string tams = (https ? "tamss://" : "tams://") + s.host() + ":" + std::to_string(s.port());
    struct Case {
      std::string path;
      const char* method;
      const char* range;
    } cases[] = {{"/bytes/5000/clip.mxf", "GET", "bytes=0-0"}, {"/bytes/5000/segment", "HEAD", "-"}};
    for (const Case& c : cases) {
      SCOPED_TRACE(tams + c.path);
      ExpectObject(tams + c.path, 5000);
      const auto log = ServerLog(s);
      ASSERT_FALSE(log.empty());
      size_t i = 0;
      while (i < log.size() && log[i].path != c.path) ++i;
      ASSERT_LT(i, log.size());
      EXPECT_EQ(log[i].method, c.method);
      EXPECT_EQ(log[i].range, c.range);
    }
  }
}

// What the probe learns of the size: a Content-Range total, the content
// length of a HEAD above 24 bytes, or nothing (unknown: all ones). Reads of
// an object of unknown size still deliver it and then stop.
TEST_F(HttpFileTest, SizesFromTheProbe) {
  qvtest::Server s = qvtest::StartFlaskApp("http_file_server.py", false);
  struct Case {
    const char* path;
    uint64_t size;
    size_t object;
  } cases[] = {
      {"/bytes/1048576/a.bin", 1048576, 1048576},          // 206 total
      {"/bytes/7000/noext", 7000, 7000},                   // HEAD length
      {"/bytes/20/noext", kUnknownSizeForTest, 20},        // a length of 24 or less
      {"/nohead/7000/noext", kUnknownSizeForTest, 7000},   // HEAD refused: 405
      {"/nototal/7000/a.bin", kUnknownSizeForTest, 7000},  // "bytes 0-0/*"
      {"/bytes/0/empty.bin", 0, 0},                        // 416 "bytes */0": there, and empty
      {"/lower/7000/a.bin", 7000, 7000},                   // "content-range" in lower case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    int64_t h = OpenRead(s.base_url() + c.path);
    ASSERT_NE(h, -1);
    EXPECT_EQ(SizeOf(h), c.size);
    EXPECT_EQ(ReadAll(h, 1000), Generated(c.object));
    qvOSCloseFile(h);
  }
}

// An open succeeds only when the server answers with success; every failed
// open says so and leaves the last error of its cause: a missing object 2, a
// refused one 5, any other answer (a server error, a redirect without a
// target, one too many or one that is refused, an answer cut short) 59.
TEST_F(HttpFileTest, FailedOpensLeaveTheLastErrorOfTheirCause) {
  qvtest::Server s = qvtest::StartFlaskApp("http_file_server.py", false);
  qvtest::Server tls = qvtest::StartFlaskApp("http_file_server.py", true);
  qvtest::Server fault = qvtest::StartFaultServer(false);
  qvtest::FaultScript(fault, R"([{"path_regex": "^/cut", "action": {"close_after_bytes": 0, "status": 206,
      "length": 1, "headers": {"Content-Range": "bytes 0-0/5000"}}}])");
  struct Case {
    std::string url;
    uint32_t last_error;
  } cases[] = {
      {s.base_url() + "/status/404/x.bin", 2},
      {s.base_url() + "/status/410/noext", 2},
      {s.base_url() + "/status/401/x.bin", 5},
      {s.base_url() + "/status/403/noext", 5},
      {s.base_url() + "/status/500/x.bin", 59},
      {s.base_url() + "/status/503/noext", 59},
      {s.base_url() + "/status/302/x.bin", 59},
      {s.base_url() + "/redirect/5/bytes/3000/b.bin", 59},
      {tls.base_url() + "/redirect-to/a.bin?to=" + s.base_url() + "/bytes/3000/a.bin", 59},
      {fault.base_url() + "/cut/x.bin", 59},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    qvOSSetLastError(77);
    qvtest::DebugCapture capture;
    EXPECT_EQ(OpenRead(c.url), -1);
    EXPECT_EQ(qvOSGetLastError(), c.last_error);
    EXPECT_NE(capture.text().find("Error: opening <" + c.url.substr(0, c.url.find('?'))), std::string::npos)
        << capture.text();
  }
}

// A probe whose answer trickles (2 bytes a second), or a chain of redirects
// each answered slowly, fails the open once the whole open has taken
// "HttpOpenSeconds" (here 2 s), though bytes keep moving: reported, last
// error 1460.
TEST_F(HttpFileTest, SlowProbesFailWithinTheOpenLimit) {
  qvtest::SetDword("Quorvex\\Advanced", "HttpOpenSeconds", 2);
  qvtest::SetDword("Quorvex\\Advanced", "HttpStallSeconds", 30);
  qvtest::Server stream = qvtest::StartFlaskApp("stream_server.py", false);
  for (const char* path :
       {"/trickle/clip.bin?every_ms=500&piece=1&total=14", "/slow-redirect/4/3000/a.bin?wait_ms=700"}) {
    SCOPED_TRACE(path);
    qvtest::DebugCapture capture;
    qvOSSetLastError(77);
    const auto start = std::chrono::steady_clock::now();
    const int64_t h = OpenRead(stream.base_url() + path);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(h, -1);
    if (h != -1) qvOSCloseFile(h);
    EXPECT_EQ(qvOSGetLastError(), 1460u);
    EXPECT_NE(capture.text().find("HttpOpenSeconds"), std::string::npos) << capture.text();
    EXPECT_NE(capture.text().find("Error: opening <"), std::string::npos) << capture.text();
    EXPECT_LT(took, std::chrono::seconds(4));
  }
}

// Names with blanks, non-ASCII characters or a lone "%" go out encoded; an
// escape already in the name is kept as it is. The server sees the encoded
// path and serves the object.
TEST_F(HttpFileTest, PathsAreEncodedKeepingTheirEscapes) {
  qvtest::Server s = qvtest::StartFlaskApp("http_file_server.py", false);
  struct Case {
    std::string name;  // after /bytes/5000/
    std::string sent;
  } cases[] = {
      {"my clip.bin", "my%20clip.bin"},
      {"caf\xC3\xA9 \xE2\x82\xAC.bin", "caf%C3%A9%20%E2%82%AC.bin"},
      {"a%20b.bin", "a%20b.bin"},
      {"100%.bin", "100%25.bin"},
      {"x%4.bin", "x%254.bin"},
      {"x%zz.bin", "x%25zz.bin"},
      {"[1]{2}<3>|^`.bin", "%5B1%5D%7B2%7D%3C3%3E%7C%5E%60.bin"},
      {"keep-_.~!$&'()*+,;=:@.bin", "keep-_.~!$&'()*+,;=:@.bin"},
      {"sub dir/a b.bin?v=1", "sub%20dir/a%20b.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectObject(s.base_url() + "/bytes/5000/" + c.name, 5000);
    const auto log = ServerLog(s);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().path, "/bytes/5000/" + c.sent);
  }
}

// Redirects are followed five times; the sixth is named in the log but not
// followed. The log shows the status and the target with its secrets
// hidden, never the rest of the head (the cookie).
TEST_F(HttpFileTest, RedirectsAreBoundedAndLoggedWithoutSecrets) {
  qvtest::Server s = qvtest::StartFlaskApp("http_file_server.py", false);
  {
    qvtest::DebugCapture capture;
    int64_t h = OpenRead(s.base_url() + "/redirect/4/bytes/3000/a.bin");  // five hops
    ASSERT_NE(h, -1);
    EXPECT_EQ(ReadAll(h, 1000), Generated(3000));
    qvOSCloseFile(h);
    const std::string text = capture.text();
    EXPECT_NE(text.find("Redirect return 302 to <" + s.base_url() + "/redirect/3/bytes/3000/a.bin>"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("cookie-secret"), std::string::npos) << text;
    // The blocks go straight to where the redirects led.
    const auto log = ServerLog(s);
    EXPECT_EQ(CountPath(log, "/redirect/4/bytes/3000/a.bin"), 1u);
    EXPECT_EQ(log.back().path, "/bytes/3000/a.bin");
  }
  {
    qvtest::DebugCapture capture;
    EXPECT_EQ(OpenRead(s.base_url() + "/redirect/5/bytes/3000/b.bin"), -1);  // six hops
    const auto log = ServerLog(s);
    EXPECT_EQ(CountPath(log, "/redirect/0/bytes/3000/b.bin"), 1u);  // the fifth target, followed
    EXPECT_EQ(CountPath(log, "/bytes/3000/b.bin"), 0u);             // the sixth, named only
    EXPECT_NE(capture.text().find("Redirect return 302 to <" + s.base_url() + "/bytes/3000/b.bin>"), std::string::npos);
  }
  {
    // A token in the target's query is hidden.
    qvtest::DebugCapture capture;
    const std::string to = s.base_url() + "/bytes/3000/c.bin?token=sekrit";
    int64_t h = OpenRead(s.base_url() + "/redirect-to/x.bin?to=" + to);
    ASSERT_NE(h, -1);
    qvOSCloseFile(h);
    EXPECT_EQ(capture.text().find("sekrit"), std::string::npos) << capture.text();
  }
}

// An https request is never redirected to plain http.
TEST_F(HttpFileTest, HttpsIsNotRedirectedToHttp) {
  qvtest::Server plain = qvtest::StartFlaskApp("http_file_server.py", false);
  qvtest::Server tls = qvtest::StartFlaskApp("http_file_server.py", true);
  const std::string to = plain.base_url() + "/bytes/3000/a.bin";
  EXPECT_EQ(OpenRead(tls.base_url() + "/redirect-to/a.bin?to=" + to), -1);
  EXPECT_EQ(CountPath(ServerLog(plain), "/bytes/3000/a.bin"), 0u);
  // The other way is allowed.
  const std::string up = tls.base_url() + "/bytes/3000/a.bin";
  int64_t h = OpenRead(plain.base_url() + "/redirect-to/a.bin?to=" + up);
  ASSERT_NE(h, -1);
  EXPECT_EQ(ReadAll(h, 1000), Generated(3000));
  qvOSCloseFile(h);
}

// Certificates are always verified: one from an unknown CA and one for
// another host name are both refused.
TEST_F(HttpFileTest, UntrustedAndWrongHostCertificatesAreRefused) {
  MakeRoot();
  for (qvtest::TlsCert cert : {qvtest::TlsCert::kUntrusted, qvtest::TlsCert::kWrongHost}) {
    qvtest::Server nginx = qvtest::StartNginx(true, root_.string(), cert);
    EXPECT_EQ(OpenRead(nginx.base_url() + "/clip.bin"), -1);
    EXPECT_EQ(OpenRead(nginx.base_url() + "/clip"), -1);
  }
}

// Writes: PUT at the end without a range; a write inside the object sends
// its whole body with the Content-Range of its place, checked on the server.
TEST_F(HttpFileTest, WritesAtTheEndAndInside) {
  qvtest::Server s = qvtest::StartFlaskApp("http_file_server.py", false);
  const std::string url = s.base_url() + "/store/out.bin";
  int64_t h = OpenWrite(url);
  ASSERT_NE(h, -1);
  EXPECT_TRUE(ServerLog(s).empty());  // nothing asked at open
  EXPECT_EQ(SizeOf(h), 0u);
  const std::string first(100, 'a');
  const std::string second(100, 'b');
  uint32_t written = 0;
  ASSERT_EQ(qvOSWriteFile(h, first.data(), 100, &written, nullptr), 1);
  EXPECT_EQ(written, 100u);
  ASSERT_EQ(qvOSSeek(h, 50), 50);
  ASSERT_EQ(qvOSWriteFile(h, second.data(), 100, &written, nullptr), 1);
  EXPECT_EQ(written, 100u);
  EXPECT_EQ(qvOSTell(h), 150);
  EXPECT_EQ(SizeOf(h), 150u);
  qvOSCloseFile(h);
  EXPECT_EQ(qvtest::HttpGet(s.base_url() + "/_store/out.bin").body, std::string(50, 'a') + second);
  const auto log = ServerLog(s);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "PUT");
  EXPECT_EQ(log[0].content_range, "-");
  EXPECT_EQ(log[0].body_length, 100);
  EXPECT_EQ(log[1].content_range, "bytes 50-149/*");
  EXPECT_EQ(log[1].body_length, 100);
}

// A write the server refuses is not done: 0, nothing counted, nothing moved.
// A JSON POST goes out with its type; its answer is not written anywhere
// the caller did not offer.
TEST_F(HttpFileTest, RefusedWritesAndPosts) {
  qvtest::Server s = qvtest::StartFlaskApp("http_file_server.py", false);
  const std::string refused = s.base_url() + "/status/403/out.bin";
  int64_t h = OpenWrite(refused);
  ASSERT_NE(h, -1);
  uint32_t written = 9;
  EXPECT_EQ(qvOSWriteFile(h, "abc", 3, &written, nullptr), 0);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(qvOSTell(h), 0);
  qvOSCloseFile(h);

  const std::string url = s.base_url() + "/store/post";
  h = OpenWrite(url);
  ASSERT_NE(h, -1);
  const std::string json = R"({"a": 1})";
  EXPECT_EQ(qvOSWriteFile(h, json.data(), static_cast<uint32_t>(json.size()), &written, "POST"), 1);
  EXPECT_EQ(written, json.size());
  EXPECT_EQ(json, R"({"a": 1})");
  qvOSCloseFile(h);
  const auto log = ServerLog(s);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().method, "POST");
  EXPECT_EQ(log.back().body_length, static_cast<long long>(json.size()));
}

// A JSON POST or PATCH whose caller offers room for the answer (the count
// at written, on entry) gets it back in its own buffer, which holds the
// larger of the data's length and the room, never more: the count is the
// answer's length (the data's when the answer is empty). An answer too long
// for it fills it and the write answers 0 with last error 234 (the request
// was taken). Without room, or for other writes, nothing is written back.
TEST_F(HttpFileTest, JsonPostAnswersComeBackIntoTheOfferedRoom) {
  qvtest::Server s = qvtest::StartFlaskApp("http_file_server.py", false);
  const std::string small = R"({"a": 1})";
  const std::string padded = R"({"pad": ")" + std::string(29, 'x') + "\"}";
  ASSERT_EQ(padded.size(), 40u);
  struct Case {
    const char* verb;
    std::string data;
    uint32_t room;
    const char* query;
    int32_t result;
    std::string answer;  // expected at the buffer's start; empty: the buffer is unchanged
    uint32_t written;
    uint32_t last_error;
  } cases[] = {
      {"POST", small, 4096, "", 1, R"({"length": 8, "method": "POST"})", 31, 77},
      {"PATCH", small, 4096, "", 1, R"({"length": 8, "method": "PATCH"})", 32, 77},
      {"POST", small, 0, "", 1, "", 8, 77},
      {"POST", padded, 4, "", 1, R"({"length": 40, "method": "POST"})", 32, 77},
      {"POST", small, 10, "", 0, R"({"length":)", 10, 234},
      {"POST", small, 4096, "?answer=none", 1, "", 8, 77},
      {"POST", "a=1&b=2", 4096, "", 1, "", 7, 77},
      {nullptr, small, 4096, "", 1, "", 8, 77},  // PUT
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.verb ? c.verb : "PUT") + " " + c.data + " room " + std::to_string(c.room));
    const std::string url = s.base_url() + "/store/post" + c.query;
    int64_t h = OpenWrite(url);
    ASSERT_NE(h, -1);
    // The data, then room up to the offered size, then guard bytes that
    // must never be touched.
    const size_t capacity = std::max<size_t>(c.data.size(), c.room);
    std::string buffer = c.data + std::string(capacity - c.data.size(), 'r') + std::string(64, 'G');
    const std::string before = buffer;
    uint32_t written = c.room;
    qvOSSetLastError(77);
    EXPECT_EQ(qvOSWriteFile(h, buffer.data(), static_cast<uint32_t>(c.data.size()), &written, c.verb), c.result);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(qvOSGetLastError(), c.last_error);
    // Compared whole but shown only at its start: the rest is room and guard.
    EXPECT_TRUE(buffer == c.answer + before.substr(c.answer.size())) << buffer.substr(0, 64);
    qvOSCloseFile(h);
    const auto log = ServerLog(s);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().method, c.verb ? c.verb : "PUT");
    EXPECT_EQ(log.back().body_length, static_cast<long long>(c.data.size()));
  }
}

// A write's answer that nobody takes is read no further than its start: a
// server answering a PUT or a POST with 256 MiB (or without end) neither
// holds the write nor sends it all; the write counts by its status.
TEST_F(HttpFileTest, UnwantedWriteAnswersAreNotReadToTheirEnd) {
  qvtest::Server stream = qvtest::StartFlaskApp("stream_server.py", false);
  for (const char* verb : {static_cast<const char*>(nullptr), "POST"}) {
    SCOPED_TRACE(verb != nullptr ? verb : "PUT");
    const std::string url = stream.base_url() + "/big/268435456/answer.bin";
    int64_t h = OpenWrite(url);
    ASSERT_NE(h, -1);
    uint32_t written = 0;
    EXPECT_EQ(qvOSWriteFile(h, "abc", 3, &written, verb), 1);
    EXPECT_EQ(written, 3u);
    qvOSCloseFile(h);
    EXPECT_LT(std::stoll(qvtest::HttpGet(stream.base_url() + "/_handed").body), 64ll << 20);
  }
}

// A closed read record lies idle and the next read open of the same path
// takes it again, starting from an empty cache at position 0, without a new
// probe.
TEST_F(HttpFileTest, IdleHandleCacheReusesTheRecord) {
  qvtest::Server s = qvtest::StartFlaskApp("http_file_server.py", false);
  for (const std::string scheme : {"http://", "tams://"}) {
    const std::string url = scheme + s.host() + ":" + std::to_string(s.port()) + "/bytes/400000/" +
                            (scheme == "http://" ? "a.bin" : "b.bin");
    SCOPED_TRACE(url);
    int64_t h = OpenRead(url);
    ASSERT_NE(h, -1);
    EXPECT_EQ(ReadAll(h, 65536).size(), 400000u);
    qvOSCloseFile(h);
    const size_t probes = ServerLog(s).size();
    int64_t again = OpenRead(url);
    EXPECT_EQ(again, h);
    EXPECT_EQ(qvOSTell(again), 0);
    char buf[10];
    uint32_t got = 0;
    ASSERT_EQ(qvOSReadFile(again, buf, 10, &got, nullptr), 1);
    EXPECT_EQ(std::string(buf, got), Generated(10));
    const auto log = ServerLog(s);
    ASSERT_GT(log.size(), probes);
    EXPECT_EQ(log[probes].method, "GET");  // a block, not a probe
    EXPECT_EQ(log[probes].range, "bytes=0-262143");
    // A second open while it is held gets a record of its own.
    int64_t other = OpenRead(url);
    EXPECT_NE(other, again);
    qvOSCloseFile(other);
    qvOSCloseFile(again);
  }
}

// A server that ignores Range answers every block with the whole object:
// only a block that is the whole object may take it; elsewhere the read
// fails and the caller's buffer holds no byte of the answer. A 403 error
// document in place of a block is never file data either.
TEST_F(HttpFileTest, WrongAnswersNeverBecomeData) {
  qvtest::Server s = qvtest::StartFlaskApp("http_file_server.py", false);
  {
    int64_t h = OpenRead(s.base_url() + "/norange/40000/small.bin");
    ASSERT_NE(h, -1);
    EXPECT_EQ(SizeOf(h), 40000u);
    EXPECT_EQ(ReadAll(h, 4096), Generated(40000));
    qvOSCloseFile(h);
  }
  for (const char* path : {"/norange/1000000/big.bin", "/deny-after-probe/1000000/big.bin"}) {
    SCOPED_TRACE(path);
    qvtest::DebugCapture capture;
    int64_t h = OpenRead(s.base_url() + path);
    ASSERT_NE(h, -1);
    EXPECT_EQ(SizeOf(h), 1000000u);
    for (int64_t at : {0, 600000}) {
      ASSERT_EQ(qvOSSeek(h, at), at);
      std::string buf(1000, '\x55');
      uint32_t got = 3;
      EXPECT_EQ(qvOSReadFile(h, buf.data(), 1000, &got, nullptr), 0);
      EXPECT_EQ(got, 0u);
      EXPECT_EQ(buf, std::string(1000, '\x55'));
      EXPECT_EQ(qvOSTell(h), at);
    }
    qvOSCloseFile(h);
    EXPECT_NE(capture.text().find("refused for block"), std::string::npos) << capture.text();
  }
}

// When a block cannot join the multi handle it is fetched at once; a first
// attempt cut mid-body is tried again from an empty block, so the bytes are
// the file's and in place.
TEST_F(HttpFileTest, SynchronousFallbackRetriesFromAnEmptyBlock) {
  MakeRoot();
  qvtest::Server nginx = qvtest::StartNginx(false, root_.string());
  qvtest::Server fault = qvtest::StartFaultServer(false, nginx.base_url());
  qvtest::FaultScript(fault, R"([{"method": "GET", "path_regex": "^/clip$", "times": 1,
      "action": {"close_after_bytes": 1000, "status": 206, "length": 262144,
                 "headers": {"Content-Range": "bytes 0-262143/3145851"}}}])");
  qv_cloud::HttpFetchFailMultiAddForTest(true);
  int64_t h = OpenRead(fault.base_url() + "/clip");  // probed with HEAD: the rule waits for the block
  ASSERT_NE(h, -1);
  std::string buf(200000, '\0');
  uint32_t got = 0;
  ASSERT_EQ(qvOSReadFile(h, buf.data(), 200000, &got, nullptr), 1);
  EXPECT_EQ(got, 200000u);
  EXPECT_TRUE(buf == content_.substr(0, 200000));
  qvOSCloseFile(h);
  // The cut attempt and its retry asked for the same range.
  std::vector<std::string> ranges;
  for (const auto& r : qvtest::FaultLog(fault))
    if (r.method == "GET") ranges.push_back(r.Header("Range"));
  ASSERT_GE(ranges.size(), 2u);
  EXPECT_EQ(ranges[0], "bytes=0-262143");
  EXPECT_EQ(ranges[1], "bytes=0-262143");
}

// A host with an OAuth2 client gets its bearer token on the probe and on
// every block; a redirect to another host drops it.
TEST_F(HttpFileTest, BearerTokenGoesOnlyToItsHost) {
  const std::string clients = qvtest::ConfigDir() + "token_clients.json";
  std::ofstream(clients) << R"({"svc": {"secret": "pa:ss", "expires_in": 3600}})";
  qvtest::Server oauth = qvtest::StartFlaskApp("oauth2_server.py", true, {"--clients", clients});
  qvtest::Server other = qvtest::StartFlaskApp("http_file_server.py", true);
  const std::string host = qvtest::HostOf(oauth);
  qvtest::SetString(qvtest::OAuth2Key(host), "oauth2server", oauth.base_url() + "/token");
  qvtest::WriteClientFile(host,
                          R"({"client_id": "svc", "client_secret": "pa:ss", "grant_type": "client_credentials"})");

  const std::string to = other.base_url() + "/bytes/3000/a.bin";
  int64_t h = OpenRead(oauth.base_url() + "/api/goto?url=" + to);
  ASSERT_NE(h, -1);
  EXPECT_EQ(ReadAll(h, 1000), Generated(3000));
  qvOSCloseFile(h);
  const auto log = ServerLog(other);
  ASSERT_GE(log.size(), 2u);
  for (const auto& l : log) EXPECT_FALSE(l.authorization) << l.method << " " << l.path;

  // Last: the read-ahead it leaves running when it goes idle holds a
  // connection whose TLS handshake Werkzeug's accept loop waits for.
  h = OpenRead(oauth.base_url() + "/api/data");  // 401 without the token
  ASSERT_NE(h, -1);
  EXPECT_EQ(ReadAll(h, 100), "hello svc\n");
  qvOSCloseFile(h);
}

// A server that stops answering fails the probe and a write after the stall
// limit ("HttpStallSeconds", here 1 s) instead of holding the caller.
TEST_F(HttpFileTest, StalledProbeAndWriteFail) {
  qvtest::SetDword("Quorvex\\Advanced", "HttpStallSeconds", 1);
  qvtest::Server fault = qvtest::StartFaultServer(false);
  qvtest::FaultScript(fault, R"([{"action": {"stall_s": 20}}])");
  for (uint32_t access : {kRead, kWrite}) {
    const auto start = std::chrono::steady_clock::now();
    const std::string url = fault.base_url() + "/slow.bin";
    int64_t h =
        qvOSCreateFile(url.c_str(), access, 0, nullptr, access == kRead ? QV_OPEN_EXISTING : QV_CREATE_ALWAYS, 0, 0);
    if (access == kRead) {
      EXPECT_EQ(h, -1);
    } else {
      ASSERT_NE(h, -1);
      uint32_t written = 0;
      EXPECT_EQ(qvOSWriteFile(h, "abc", 3, &written, nullptr), 0);
      EXPECT_EQ(written, 0u);
      qvOSCloseFile(h);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

// An address that would not fit a path once encoded is refused, not cut.
TEST_F(HttpFileTest, OverlongAddressIsRefused) {
  const std::string url = "http://127.0.0.1:9/a.bin?x=" + std::string(2000, ' ');
  qvOSSetLastError(0);
  EXPECT_EQ(OpenRead(url), -1);
  EXPECT_EQ(qvOSGetLastError(), 206u);
}

}  // namespace
