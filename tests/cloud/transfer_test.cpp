// The transfer callbacks on records, the body, region and header sinks on
// real transfers, and the connection options, against a loopback HTTP/HTTPS
// server with a CA made by openssl for the test.
#include "cloud/transfer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "file/file_record.h"
#include "qvutil.h"
#include "support/debug_capture.h"
#include "support/temp_home.h"

// Calls the curl callbacks first by hand, with invented chunks and a FileRecord, then through real
// transfers. For the transfers, the LoopbackServer fixture makes keys and certificates, starts a
// python server on a pipe, reads its two ports, and stops it again after the test. Get runs
// transfers that check the options, while RunWith and a few hand-built handles attach the sinks
// whose fields are compared afterwards. Body checks rest on Pattern, which gives the bytes
// expected for a length. The bundle variable CURL_CA_BUNDLE belongs to the whole process, so tests
// set or clear it before a transfer and TearDown clears it.
extern char** environ;

namespace {

using namespace qv_cloud;

// Frees data with free whatever dataOwned says. A test whose data points into a CallerBuffer, or
// that has already passed it to QVFree, must therefore null the pointer before the Record goes out
// of scope.
struct RecordDeleter {
  void operator()(FileRecord* r) const {
    std::free(r->data);
    delete r;
  }
};
using Record = std::unique_ptr<FileRecord, RecordDeleter>;

// The braces value-initialise the record; the tests count on a null data pointer and zero lengths
// and offsets without setting them.
Record NewRecord() { return Record(new FileRecord{}); }

// A buffer the record does not own (a caller's block).
struct CallerBuffer {
  // The record points into the string's own storage, so the string must not be resized or moved
  // while the record uses it. dataOwned 0 marks the block as one that a callback may not free.
  explicit CallerBuffer(FileRecord* r, size_t n) : bytes(n, '\0'), record(r) {
    r->data = reinterpret_cast<uint8_t*>(bytes.data());
    r->dataCapacity = n;
    r->dataOwned = 0;
  }
  // Declare a CallerBuffer after its Record: it is then destroyed first, and the deleter meets a
  // null pointer instead of trying to free string storage. A block that a callback put in data
  // must be released before this runs, or its address is lost.
  ~CallerBuffer() { record->data = nullptr; }
  std::string bytes;
  FileRecord* record;
};

std::string Held(const FileRecord* r, uint64_t n) { return std::string(reinterpret_cast<const char*>(r->data), n); }

using WriteCallback = size_t (*)(char*, size_t, size_t, void*);

TEST(TransferCallbacks, EmptyAndOverflowingDeliveriesAnswerZero) {
  char byte = 'x';
  // The four callbacks share curl's signature, so one table of calls covers the write and the read
  // direction.
  for (WriteCallback cb : {CurlWriteToBuffer, CurlWriteGrowBuffer, CurlWriteToCaller, CurlReadFromBuffer}) {
    Record r = NewRecord();
    // The record counts as owner of its still missing buffer, as in the growth test, so a zero
    // answer comes from the delivery itself and not from a buffer that may not grow.
    r->dataOwned = 1;
    EXPECT_EQ(cb(&byte, 0, 5, r.get()), 0u);
    EXPECT_EQ(cb(&byte, 5, 0, r.get()), 0u);
    // The product does not fit a 64-bit size_t: (2^63 - 1) * 3 wraps to 2^63 - 3. The callback has
    // to notice this before it uses the product as a length, since only one byte is really there.
    EXPECT_EQ(cb(&byte, SIZE_MAX / 2, 3, r.get()), 0u);
    EXPECT_EQ(cb(&byte, 1, 1, nullptr), 0u);
    EXPECT_EQ(r->dataLength, 0u);
    EXPECT_EQ(r->dataReadOffset, 0u);
  }
}

TEST(CurlWriteToBuffer, GrowsWithRoomToSpareAndStaysTerminated) {
  Record r = NewRecord();
  std::string chunk(10, 'a');
  ASSERT_EQ(CurlWriteToBuffer(chunk.data(), 1, chunk.size(), r.get()), 10u);
  // The first block is the 10 bytes needed plus 1025 to spare, which also leaves room for the
  // terminator checked below.
  EXPECT_EQ(r->dataCapacity, 10u + 1025u);
  EXPECT_EQ(r->dataLength, 10u);
  EXPECT_EQ(r->data[10], 0);
  std::string more(2000, 'b');
  // Element size 2 times count 1000: the answer is in bytes, not elements, as curl expects.
  ASSERT_EQ(CurlWriteToBuffer(more.data(), 2, 1000, r.get()), 2000u);
  // Doubling 1035 would give 2070, less than the 2010 + 1025 = 3035 asked for, so the need plus
  // the spare room decides here.
  EXPECT_EQ(r->dataCapacity, 2010u + 1025u);
  EXPECT_EQ(Held(r.get(), r->dataLength), chunk + more);
  EXPECT_EQ(r->data[r->dataLength], 0);
  // The caller releases the buffer with QVFree.
  QVFree(r->data);
  // The block is gone already; without this the record's deleter would free it a second time.
  r->data = nullptr;
}

// A response that comes in many small pieces is moved a few times in all:
// each growth at least doubles the buffer.
TEST(CurlWriteToBuffer, ManySmallPiecesGrowTheBufferGeometrically) {
  Record r = NewRecord();
  std::string expected;
  // The first block counts as a growth too, because last_capacity starts at 0. It holds 1000 +
  // 1025 = 2025 bytes, and 11 doublings make 4,147,200, enough for the 4,096,000 bytes and the
  // terminator. Adding just the spare room each time would instead move the data at about every
  // second piece.
  int growths = 0;
  uint64_t last_capacity = 0;
  for (int i = 0; i < 4096; ++i) {
    std::string piece(1000, static_cast<char>('a' + i % 26));
    ASSERT_EQ(CurlWriteToBuffer(piece.data(), 1, piece.size(), r.get()), piece.size());
    expected += piece;
    if (r->dataCapacity != last_capacity) {
      last_capacity = r->dataCapacity;
      ++growths;
    }
  }
  // 4 MB from a first block of 2 KB: 12 doublings.
  EXPECT_LE(growths, 13);
  EXPECT_EQ(r->dataLength, expected.size());
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 4 MB.
  EXPECT_TRUE(Held(r.get(), r->dataLength) == expected);
  EXPECT_EQ(r->data[r->dataLength], 0);
  QVFree(r->data);
  r->data = nullptr;
}

TEST(CurlWriteToBuffer, NeverFreesABufferTheRecordDoesNotOwn) {
  Record r = NewRecord();
  // Four bytes cannot hold the ten that follow, so the callback must move to a block of its own.
  CallerBuffer caller(r.get(), 4);
  char text[] = "0123456789";
  ASSERT_EQ(CurlWriteToBuffer(text, 1, 10, r.get()), 10u);
  EXPECT_NE(reinterpret_cast<char*>(r->data), caller.bytes.data());
  // The flag turns from 0 to 1 with the new block, so later calls may grow it and the caller knows
  // to release it.
  EXPECT_EQ(r->dataOwned, 1u);
  EXPECT_STREQ(reinterpret_cast<char*>(r->data), "0123456789");
  uint8_t* grown = r->data;
  // The pointer is cleared before the block is freed, so neither the CallerBuffer destructor nor
  // the record's deleter touches it again.
  r->data = nullptr;
  QVFree(grown);
}

// The first block is twice the bytes delivered, but at least 102400. So 1 byte gives the minimum,
// 51200 meets it exactly, and 51201 is the first size where doubling wins, with 102402.
TEST(CurlWriteGrowBuffer, GrowthRules) {
  struct Case {
    uint64_t first;
    uint64_t capacity;
  } cases[] = {{1, 102400}, {51200, 102400}, {51201, 102402}, {200000, 400000}};
  for (const Case& c : cases) {
    Record r = NewRecord();
    r->dataOwned = 1;
    std::string bytes(c.first, 'g');
    ASSERT_EQ(CurlWriteGrowBuffer(bytes.data(), 1, bytes.size(), r.get()), c.first);
    EXPECT_EQ(r->dataCapacity, c.capacity) << c.first;
    EXPECT_EQ(r->dataReadOffset, c.first);
    EXPECT_EQ(r->dataLength, 0u);  // the fill level is the position here
    // The terminator sits just past the fill level, which is dataReadOffset for this callback.
    EXPECT_EQ(r->data[c.first], 0);
  }
}

TEST(CurlWriteGrowBuffer, ACallersBufferTakesWhatFitsAndRefusesTheRest) {
  Record r = NewRecord();
  CallerBuffer caller(r.get(), 8);
  char text[] = "abcdefghij";
  // Five of eight bytes are taken. The next five do not fit in what is left and are refused whole:
  // the answer is 0, not a partial count, and the position stays at 5. curl takes a short answer
  // as a write error and ends the transfer.
  EXPECT_EQ(CurlWriteGrowBuffer(text, 1, 5, r.get()), 5u);
  EXPECT_EQ(CurlWriteGrowBuffer(text + 5, 1, 5, r.get()), 0u);
  EXPECT_EQ(r->dataReadOffset, 5u);
  EXPECT_EQ(caller.bytes.substr(0, 5), "abcde");
}

// The same 150 bytes meet three kinds of buffer. A caller's block of 100 is reported and refused,
// an owned block of 100 is reported but grown, and a missing one is made silently.
TEST(CurlWriteToCaller, TooSmallBufferIsReported) {
  std::string offered(150, 'c');
  {
    Record r = NewRecord();
    CallerBuffer caller(r.get(), 100);
    qvtest::DebugCapture capture;
    EXPECT_EQ(CurlWriteToCaller(offered.data(), 1, offered.size(), r.get()), 0u);
    EXPECT_NE(capture.text().find("Error - curl write_callback_read buffer too small bytes 150 buffer 100."),
              std::string::npos)
        << capture.text();
    EXPECT_EQ(r->dataLength, 0u);
  }
  {
    Record r = NewRecord();
    // Allocated with malloc because the callback may replace this block and the record's deleter
    // ends with free.
    r->data = static_cast<uint8_t*>(std::malloc(100));
    r->dataCapacity = 100;
    r->dataOwned = 1;
    qvtest::DebugCapture capture;
    EXPECT_EQ(CurlWriteToCaller(offered.data(), 1, offered.size(), r.get()), 150u);
    EXPECT_NE(capture.text().find("buffer too small bytes 150"), std::string::npos);
    EXPECT_EQ(r->dataLength, 150u);
    // This callback moves both the length and the read offset, unlike CurlWriteGrowBuffer, which
    // leaves dataLength at 0.
    EXPECT_EQ(r->dataReadOffset, 150u);
    EXPECT_EQ(Held(r.get(), 150), offered);
  }
  {
    // No buffer yet: one is made, without a report.
    Record r = NewRecord();
    qvtest::DebugCapture capture;
    EXPECT_EQ(CurlWriteToCaller(offered.data(), 1, offered.size(), r.get()), 150u);
    EXPECT_EQ(r->dataOwned, 1u);
    EXPECT_EQ(capture.text().find("too small"), std::string::npos);
  }
}

TEST(CurlReadFromBuffer, HandsOutExactlyTheRest) {
  Record r = NewRecord();
  std::string payload = "0123456789abcdef";
  CallerBuffer caller(r.get(), payload.size());
  caller.bytes = payload;
  // Assigning to the string may replace its storage, so the pointer taken by the constructor is
  // set anew.
  r->data = reinterpret_cast<uint8_t*>(caller.bytes.data());
  r->dataLength = payload.size();
  r->dataReadOffset = 3;
  std::string sent;
  char chunk[5];
  // Sixteen bytes less the offset of 3 leaves 13, handed out as 5, 5 and 3; the 0 after them ends
  // the loop. curl reads that 0 as the end of the upload.
  for (size_t n; (n = CurlReadFromBuffer(chunk, 1, sizeof chunk, r.get())) != 0;) sent.append(chunk, n);
  EXPECT_EQ(sent, payload.substr(3));
  // Asking again after the end still answers 0, so the state at the end is stable.
  EXPECT_EQ(CurlReadFromBuffer(chunk, 1, sizeof chunk, r.get()), 0u);
}

// The starting size of 7 separates two outcomes: a total given as * sets the size to 0, while a
// line without a usable total leaves 7 in place.
TEST(CurlHeaderCallback, SizeFromContentRange) {
  struct Case {
    const char* line;
    uint64_t size;  // the size was 7 before the line
  } cases[] = {
      {"Content-Range: bytes 0-99/5000\r\n", 5000},
      {"content-range: bytes 0-99/5000\r\n", 5000},  // HTTP/2 names are lower case
      {"CONTENT-RANGE: bytes 0-0/1\r\n", 1},
      {"Content-Range: bytes 0-99/*\r\n", 0},
      {"Content-Range: bytes */5000\r\n", 5000},
      {"Content-Range: none\r\n", 7},
      {"Content-Range: bytes 0-1/99999999999999999999999\r\n", 7},  // no 64-bit size
      {"Content-Length: 5000\r\n", 7},
      {"X-Range:\r\n", 7},
  };
  for (const Case& c : cases) {
    Record r = NewRecord();
    r->size = 7;
    std::string line = c.line;
    // The full line length is answered even for lines that are ignored or cannot be parsed; any
    // other count would make curl abort the transfer.
    EXPECT_EQ(CurlHeaderCallback(line.data(), 1, line.size(), r.get()), line.size());
    EXPECT_EQ(r->size, c.size) << c.line;
  }
}

// The value loses spaces and tabs at both ends as well as the line end. An empty value still
// replaces the old text, so a stale session address does not survive it.
TEST(HandleHeaderLine, LocationGoesToTheSessionBuffer) {
  struct Case {
    const char* line;
    const char* stored;
  } cases[] = {
      {"Location: https://upload.example/session?id=1\r\n", "https://upload.example/session?id=1"},
      {"location:\t https://h/x \t\r\n", "https://h/x"},
      {"Location:\r\n", ""},
  };
  for (const Case& c : cases) {
    Record r = NewRecord();
    char session[2048];
    std::strcpy(session, "old");
    HandleHeaderLine(r.get(), session, c.line, std::strlen(c.line));
    EXPECT_STREQ(session, c.stored) << c.line;
  }
  Record r = NewRecord();
  char session[2048] = "old";
  const std::string long_line = "Location: https://h/" + std::string(3000, 'p') + "\r\n";
  HandleHeaderLine(r.get(), session, long_line.data(), long_line.size());
  // The address has 10 + 3000 characters and is cut to 2047, which leaves the last of the 2048
  // bytes for the terminator.
  EXPECT_EQ(std::strlen(session), 2047u);
  // Without a session buffer a Location line changes nothing.
  std::string line = "Location: https://h/x\r\n";
  r->size = 3;
  EXPECT_EQ(CurlHeaderCallback(line.data(), 1, line.size(), r.get()), line.size());
  EXPECT_EQ(r->size, 3u);
}

TEST(CurlHeaderCallback, ErrorTypeIsReported) {
  Record r = NewRecord();
  qvtest::DebugCapture capture;
  std::string line = "x-amzn-ErrorType: AccessDeniedException\r\n";
  EXPECT_EQ(CurlHeaderCallback(line.data(), 1, line.size(), r.get()), line.size());
  EXPECT_NE(capture.text().find("x-amzn-ErrorType: AccessDeniedException"), std::string::npos);
}

// The final answer's status line throws away what the interim 100 answer brought, so X-Old is
// gone. Later lookups ignore case on both sides, and values come back trimmed.
TEST(ResponseHeaders, NamesMatchInAnyCaseAndAStatusLineStartsAgain) {
  ResponseHeaders h;
  for (const char* line :
       {"HTTP/1.1 100 Continue\r\n", "X-Old: 1\r\n", "\r\n", "HTTP/2 200\r\n", "etag: \"abc\"\r\n",
        "Content-Length:  42 \r\n", "x-amz-restore: ongoing-request=\"false\"\r\n", "no colon\r\n", "\r\n"}) {
    std::string l = line;
    // The line without a colon and the blank lines are not stored, yet they are answered with
    // their full length so that a transfer would go on.
    EXPECT_EQ(CurlCollectHeader(l.data(), 1, l.size(), &h), l.size());
  }
  // The three are etag, Content-Length and x-amz-restore.
  EXPECT_EQ(h.count(), 3u);
  EXPECT_EQ(h.Find("X-Old"), nullptr);
  ASSERT_NE(h.Find("ETag"), nullptr);
  EXPECT_EQ(*h.Find("ETag"), "\"abc\"");
  ASSERT_NE(h.Find("CONTENT-LENGTH"), nullptr);
  EXPECT_EQ(*h.Find("content-length"), "42");
  EXPECT_EQ(*h.Find("X-Amz-Restore"), "ongoing-request=\"false\"");
}

// ---- connection options against a loopback server ----

int RunTool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers borrow from args, which stays alive until the child has been started and waited
  // for.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp returns the error number itself instead of setting errno.
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every test gets its own certificates and server process. The pid and descriptor start at -1 so
// that TearDown, which gtest runs even when SetUp failed, can tell what was really started.
class LoopbackServer : public ::testing::Test {
 protected:
  // The order matters: the curve parameters serve both keys, the CA must exist before it can sign
  // the server's request, and the server needs the signed certificate. An ASSERT that fails leaves
  // SetUp at once and gtest skips the test body.
  void SetUp() override {
    dir_ = home_.path + "/tls";
    std::filesystem::create_directories(dir_);
    const std::string ec = "ec:" + dir_ + "/params.pem";
    ASSERT_EQ(RunTool({"openssl", "ecparam", "-name", "prime256v1", "-out", dir_ + "/params.pem"}), 0);
    // The option -nodes leaves the key unencrypted, so neither openssl nor the server stops to ask
    // for a passphrase.
    ASSERT_EQ(RunTool({"openssl", "req", "-x509", "-newkey", ec, "-nodes", "-keyout", dir_ + "/ca.key", "-out",
                       dir_ + "/ca.pem", "-days", "2", "-subj", "/CN=qvutil test CA"}),
              0);
    qvtest::WriteFile(dir_ + "/ext.cnf", "subjectAltName=DNS:localhost\n");
    ASSERT_EQ(RunTool({"openssl", "req", "-newkey", ec, "-nodes", "-keyout", dir_ + "/server.key", "-out",
                       dir_ + "/server.csr", "-subj", "/CN=localhost"}),
              0);
    ASSERT_EQ(RunTool({"openssl", "x509", "-req", "-in", dir_ + "/server.csr", "-CA", dir_ + "/ca.pem", "-CAkey",
                       dir_ + "/ca.key", "-CAcreateserial", "-out", dir_ + "/server.pem", "-days", "2", "-extfile",
                       dir_ + "/ext.cnf"}),
              0);
    StartServer();
  }

  void TearDown() override {
    // The check also keeps the initial -1 away from kill, where it would mean every process the
    // user may signal. The wait after it reaps the child.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    unsetenv("CURL_CA_BUNDLE");
  }

  // The server's standard output is the write end of a pipe, and its first line, "PORTS" with the
  // HTTP and the HTTPS port, shows that it is ready. Waiting for that line replaces a fixed sleep.
  void StartServer() {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string script = std::string(QVTEST_SOURCE_DIR) + "/tests/cloud/transfer_server.py";
    const std::string cert = dir_ + "/server.pem";
    const std::string key = dir_ + "/server.key";
    std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                               const_cast<char*>(cert.c_str()), const_cast<char*>(key.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    ASSERT_EQ(posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy of the write end closed, a server that dies early shows up as end of
    // file, and the loop stops instead of waiting out the 20 seconds.
    close(fds[1]);
    out_ = fds[0];
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      // Waiting in steps of 200 ms lets the loop look at the deadline again; a timeout and an
      // interrupted poll are both just tried again.
      if (poll(&p, 1, 200) <= 0) continue;
      char buf[128];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    // A line that is missing or cut short yields fewer than two numbers, and the failure then
    // prints whatever the server did say.
    ASSERT_EQ(std::sscanf(text.c_str(), "PORTS %d %d", &http_port_, &https_port_), 2) << text;
  }

  struct Reply {
    CURLcode code;
    long status;
    std::string body;
    double seconds;
  };

  static size_t Append(char* bytes, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(bytes, size * count);
    return size * count;
  }

  // Runs one GET on a fresh handle, so no option or connection carries over between calls. The
  // status stays 0 when no response came, and seconds covers the transfer alone, not the setup.
  Reply Get(const std::string& url, const TransferOptions& options = TransferOptions()) {
    CURL* easy = curl_easy_init();
    Reply reply{CURLE_FAILED_INIT, 0, {}, 0};
    if (easy == nullptr) return reply;
    EXPECT_EQ(ApplyConnectionOptions(easy, options), CURLE_OK);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &LoopbackServer::Append);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply.body);
    const auto start = std::chrono::steady_clock::now();
    reply.code = curl_easy_perform(easy);
    reply.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_cleanup(easy);
    return reply;
  }

  std::string Http(const std::string& path) { return "http://127.0.0.1:" + std::to_string(http_port_) + path; }
  std::string Https(const std::string& host, const std::string& path) {
    return "https://" + host + ":" + std::to_string(https_port_) + path;
  }

  qvtest::TempHome home_;
  std::string dir_;
  pid_t pid_ = -1;
  int out_ = -1;
  int http_port_ = 0;
  int https_port_ = 0;
};

TEST_F(LoopbackServer, TlsIsVerifiedAgainstThePrivateCaOnly) {
  unsetenv("CURL_CA_BUNDLE");
  // The test's CA is in no system store, so without the variable the verification has to fail.
  EXPECT_EQ(Get(Https("localhost", "/ok")).code, CURLE_PEER_FAILED_VERIFICATION);
  setenv("CURL_CA_BUNDLE", (dir_ + "/ca.pem").c_str(), 1);
  const Reply ok = Get(Https("localhost", "/ok"));
  EXPECT_EQ(ok.code, CURLE_OK);
  EXPECT_EQ(ok.body, "hello");
  // The certificate names localhost, not the address.
  EXPECT_EQ(Get(Https("127.0.0.1", "/ok")).code, CURLE_PEER_FAILED_VERIFICATION);
}

// Without the option a redirect is an ordinary result, status 302 with CURLE_OK. With a limit of
// 2, two hops reach the end and a third is an error rather than a silent stop.
TEST_F(LoopbackServer, RedirectsAreFollowedOnlyWhenAskedAndOnlySoFar) {
  const Reply none = Get(Http("/redirect/1"));
  EXPECT_EQ(none.code, CURLE_OK);
  EXPECT_EQ(none.status, 302);
  TransferOptions follow;
  follow.max_redirects = 2;
  const Reply two = Get(Http("/redirect/2"), follow);
  EXPECT_EQ(two.code, CURLE_OK);
  EXPECT_EQ(two.status, 200);
  EXPECT_EQ(two.body, "end");
  EXPECT_EQ(Get(Http("/redirect/3"), follow).code, CURLE_TOO_MANY_REDIRECTS);
}

// The limit of 2 seconds applies to a lack of progress, not to the whole transfer: the slow body
// takes longer than that but keeps arriving. The bound of 10 seconds leaves slack for a busy
// machine.
TEST_F(LoopbackServer, AStalledTransferEndsButASlowOneFinishes) {
  TransferOptions options;
  options.stall_seconds = 2;
  const Reply stalled = Get(Http("/stall"), options);
  EXPECT_EQ(stalled.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_LT(stalled.seconds, 10.0);
  const Reply slow = Get(Http("/slow"), options);
  EXPECT_EQ(slow.code, CURLE_OK);
  EXPECT_EQ(slow.body, std::string(10, 's'));
  EXPECT_GT(slow.seconds, 2.0);  // longer than the stall limit
}

// ---- the shared sinks on real transfers ----

std::string Pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('0' + i % 10);
  return s;
}

// Runs one GET with a write callback and its sink (and a header sink when
// given); the transfer's code.
CURLcode RunWith(const std::string& url, WriteCallback write, void* sink, HeaderSink* headers = nullptr) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return CURLE_FAILED_INIT;
  EXPECT_EQ(ApplyConnectionOptions(easy), CURLE_OK);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, sink);
  if (headers != nullptr) {
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, CurlHeaderSink);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, headers);
  }
  const CURLcode rc = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  return rc;
}

// CURLE_WRITE_ERROR is what curl reports when the callback cuts the transfer short, so here it
// goes together with ended. With kEnd, 10 bytes at a limit of 10 still succeed and the 11th ends
// it; kEndAtLimit ends on the 10th; kDrop lets the transfer finish. The 300000 bytes exceed the 16
// KB curl hands over per call by default, so the count must hold across calls.
TEST_F(LoopbackServer, ABodySinkKeepsItsLimitAndSaysWhatHappenedPastIt) {
  using Past = BodySink::Past;
  struct Case {
    Past past;
    size_t limit;
    size_t length;
    CURLcode code;
    size_t kept;
    bool overflow;
    bool ended;
  };
  const Case cases[] = {
      {Past::kEnd, 10, 10, CURLE_OK, 10, false, false},
      {Past::kEnd, 10, 11, CURLE_WRITE_ERROR, 10, true, true},
      {Past::kEnd, 0, 0, CURLE_OK, 0, false, false},
      // Reaching the limit is enough to end; no byte past it came.
      {Past::kEndAtLimit, 10, 10, CURLE_WRITE_ERROR, 10, false, true},
      {Past::kEndAtLimit, 10, 9, CURLE_OK, 9, false, false},
      {Past::kDrop, 10, 300000, CURLE_OK, 10, true, false},
      {Past::kDrop, 300000, 300000, CURLE_OK, 300000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "past " << static_cast<int>(c.past) << " limit " << c.limit << " length "
                                      << c.length);
    BodySink sink;
    sink.limit = c.limit;
    sink.past = c.past;
    TransferActivity activity;
    sink.activity = &activity;
    EXPECT_EQ(RunWith(Http("/body/200/" + std::to_string(c.length)), CurlWriteBody, &sink), c.code);
    EXPECT_EQ(sink.body, Pattern(c.kept));
    EXPECT_EQ(sink.overflow, c.overflow);
    EXPECT_EQ(sink.ended, c.ended);
    // Dropped bytes count as activity too. An empty body leaves the flag unset, as no header sink
    // is attached here to set it.
    EXPECT_EQ(activity.moved, c.length > 0);
  }
}

TEST_F(LoopbackServer, ARecordBufferSinkTakesABodyUpToItsLimitOnly) {
  struct Case {
    size_t length;
    uint64_t limit;
    CURLcode code;
    bool overflow;
  };
  for (const Case& c : {Case{300000, 300000, CURLE_OK, false}, Case{300001, 300000, CURLE_WRITE_ERROR, true}}) {
    SCOPED_TRACE(::testing::Message() << "length " << c.length << " limit " << c.limit);
    Record r = NewRecord();
    RecordBufferSink sink{r.get(), c.limit};
    EXPECT_EQ(RunWith(Http("/body/200/" + std::to_string(c.length)), CurlWriteRecordBuffer, &sink), c.code);
    EXPECT_EQ(sink.overflow, c.overflow);
    // After a refusal only the bound is checked, because how much was stored before it depends on
    // how curl split the body.
    EXPECT_LE(r->dataLength, c.limit);
    if (!c.overflow) {
      EXPECT_EQ(Held(r.get(), r->dataLength), Pattern(c.length));
      EXPECT_EQ(r->data[r->dataLength], 0);
    }
    // The caller releases the buffer with QVFree.
    QVFree(r->data);
    r->data = nullptr;
  }
}

bool Is206(long status) { return status == 206; }
bool Is2xx(long status) { return status >= 200 && status < 300; }

// The status decides where the body goes: into the region if is_data accepts it, otherwise into
// the other sink, cut at 64 bytes. For 101 bytes and a capacity of 100, fill chooses between
// storing nothing of the piece that does not fit and storing the 100 that do.
TEST_F(LoopbackServer, ARegionSinkTakesOnlyADataAnswerAndNeverWritesPastTheRegion) {
  struct Case {
    const char* path;
    bool (*is_data)(long);
    size_t capacity;
    bool fill;
    CURLcode code;
    bool data;
    size_t received;
    bool overflow;
    size_t other;  // bytes of the other body kept (limit 64)
  };
  const Case cases[] = {
      {"/body/206/100", Is206, 100, false, CURLE_OK, true, 100, false, 0},
      // A 200 is no range answer: its body is bounded text, the region untouched.
      {"/body/200/100", Is206, 100, false, CURLE_OK, false, 0, false, 64},
      {"/body/404/30", Is2xx, 100, false, CURLE_OK, false, 0, false, 30},
      // Longer than the region: the transfer ends, nothing past it is written.
      {"/body/206/101", Is206, 100, false, CURLE_WRITE_ERROR, true, 0, true, 0},
      {"/body/206/101", Is206, 100, true, CURLE_WRITE_ERROR, true, 100, true, 0},
      // No data status at all: everything is the other body.
      {"/body/206/50", nullptr, 100, false, CURLE_OK, false, 0, false, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.path << " capacity " << c.capacity << " fill " << c.fill);
    CURL* easy = curl_easy_init();
    ASSERT_NE(easy, nullptr);
    ASSERT_EQ(ApplyConnectionOptions(easy), CURLE_OK);
    // A guard byte after the region shows nothing is written past it.
    std::string region(c.capacity + 1, '#');
    RegionSink sink;
    sink.easy = easy;
    sink.is_data = c.is_data;
    sink.target = reinterpret_cast<uint8_t*>(region.data());
    sink.capacity = c.capacity;
    sink.fill_before_overflow = c.fill;
    sink.other.limit = 64;
    sink.other.past = BodySink::Past::kDrop;
    // The temporary string may end with this statement because curl keeps its own copy of the URL.
    curl_easy_setopt(easy, CURLOPT_URL, Http(c.path).c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, CurlWriteRegion);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    EXPECT_EQ(curl_easy_perform(easy), c.code);
    curl_easy_cleanup(easy);
    // The decision counts as made even when is_data is null or the body went to the other sink.
    EXPECT_TRUE(sink.judged());
    EXPECT_EQ(sink.data, c.data);
    EXPECT_EQ(sink.received, c.received);
    EXPECT_EQ(sink.overflow, c.overflow);
    EXPECT_EQ(sink.other.body, Pattern(c.other));
    EXPECT_EQ(region.substr(0, c.received), Pattern(c.received));
    // Everything after the received bytes, the guard included, must still be '#', a character
    // Pattern does not produce.
    EXPECT_EQ(region.substr(c.received), std::string(c.capacity + 1 - c.received, '#'));
  }
}

// The 5000 bytes are accepted so the transfer succeeds, but they are neither counted as received
// nor diverted to the other body, although that one has room for 8.
TEST_F(LoopbackServer, ARegionSinkWithoutATargetDropsADataAnswer) {
  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  ASSERT_EQ(ApplyConnectionOptions(easy), CURLE_OK);
  RegionSink sink;
  sink.easy = easy;
  sink.is_data = Is2xx;
  sink.other.limit = 8;
  curl_easy_setopt(easy, CURLOPT_URL, Http("/body/200/5000").c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, CurlWriteRegion);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
  EXPECT_EQ(curl_easy_perform(easy), CURLE_OK);
  curl_easy_cleanup(easy);
  EXPECT_TRUE(sink.data);
  EXPECT_FALSE(sink.overflow);
  EXPECT_EQ(sink.received, 0u);
  EXPECT_TRUE(sink.other.body.empty());
}

TEST_F(LoopbackServer, AHeaderSinkBoundToARecordHandlesEachLineToo) {
  Record r = NewRecord();
  char session[2048] = {};
  HeaderSink headers;
  headers.record = r.get();
  headers.session_uri = session;
  TransferActivity activity;
  headers.activity = &activity;
  BodySink body;
  body.limit = 100;
  EXPECT_EQ(RunWith(Http("/body/206/20"), CurlWriteBody, &body, &headers), CURLE_OK);
  // The total after the slash in "bytes 0-19/1020" becomes the size, not the 20 bytes of this
  // body.
  EXPECT_EQ(r->size, 1020u);
  EXPECT_STREQ(session, "https://example.invalid/session/1");
  ASSERT_NE(headers.headers.Find("content-range"), nullptr);
  EXPECT_EQ(*headers.headers.Find("content-range"), "bytes 0-19/1020");
  EXPECT_TRUE(activity.moved);
  // Without a record the lines are only collected.
  HeaderSink plain;
  // The body sink is used a second time: 20 + 20 bytes stay below its limit of 100, so it does not
  // end this transfer.
  EXPECT_EQ(RunWith(Http("/body/206/20"), CurlWriteBody, &body, &plain), CURLE_OK);
  EXPECT_NE(plain.headers.Find("Location"), nullptr);
}

// The shared part takes exactly the bundle it is given, whatever the
// environment says: a client that captured its bundle keeps it.
TEST_F(LoopbackServer, SharedOptionsVerifyAgainstTheBundleGiven) {
  const std::string ca = dir_ + "/ca.pem";
  struct Case {
    const char* environment;
    const char* given;
    CURLcode code;
  };
  const Case cases[] = {
      {nullptr, ca.c_str(), CURLE_OK},
      {ca.c_str(), nullptr, CURLE_PEER_FAILED_VERIFICATION},
      {nullptr, nullptr, CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "environment " << (c.environment != nullptr) << " given "
                                      << (c.given != nullptr));
    // Each case sets or clears the variable itself; otherwise the third would inherit the bundle
    // from the second.
    if (c.environment != nullptr)
      setenv("CURL_CA_BUNDLE", c.environment, 1);
    else
      unsetenv("CURL_CA_BUNDLE");
    CURL* easy = curl_easy_init();
    ASSERT_NE(easy, nullptr);
    ASSERT_EQ(ApplySharedOptions(easy, "https", c.given), CURLE_OK);
    BodySink sink;
    sink.limit = 16;
    curl_easy_setopt(easy, CURLOPT_URL, Https("localhost", "/ok").c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, CurlWriteBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    EXPECT_EQ(curl_easy_perform(easy), c.code);
    curl_easy_cleanup(easy);
    if (c.code == CURLE_OK) {
      EXPECT_EQ(sink.body, "hello");
    }
  }
}

TEST(ConnectionOptions, OtherProtocolsAreRefused) {
  CURL* easy = curl_easy_init();
  ASSERT_NE(easy, nullptr);
  ASSERT_EQ(ApplyConnectionOptions(easy), CURLE_OK);
  // A file URL needs no network, so the error comes from the protocol limits on the handle and not
  // from a failed connection.
  curl_easy_setopt(easy, CURLOPT_URL, "file:///etc/hostname");
  EXPECT_EQ(curl_easy_perform(easy), CURLE_UNSUPPORTED_PROTOCOL);
  curl_easy_cleanup(easy);
  // A null handle is answered with an error code by both functions, so callers can pass on an
  // unchecked curl_easy_init result and test once.
  EXPECT_EQ(ApplyConnectionOptions(nullptr), CURLE_BAD_FUNCTION_ARGUMENT);
  EXPECT_EQ(ApplySharedOptions(nullptr, nullptr, nullptr), CURLE_BAD_FUNCTION_ARGUMENT);
}

}  // namespace
