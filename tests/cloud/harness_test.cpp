// The loopback test servers themselves: each answers what its real clients
// (boto3, the curl tool) expect, refuses what it should, and is gone after
// Stop and after the process that started it dies.
#include "servers/harness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using qvtest::RunProgram;

// Runs the curl tool (it reads CURL_CA_BUNDLE, which the harness points at
// the test CA).
qvtest::ProcessResult Curl(std::vector<std::string> args) {
  // The fixed options go in front of the caller's. Progress output is off but errors still reach
  // stderr, where the tests look for them, and a proxy set in the environment is bypassed for the
  // loopback hosts.
  args.insert(args.begin(), {"curl", "--silent", "--show-error", "--noproxy", "*"});
  return RunProgram(args, 60s);
}

// The bytes repeat after 251, as 7 and 251 share no factor: 3, 10, 17 and so on. A range read from
// a wrong offset thus differs, unless it is off by a multiple of 251.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 251);
  return s;
}

// A folder with one known file for nginx to serve.
struct WebRoot {
  // `home` and `content` are initialized before this body runs, so both can be used here. The
  // unnamed stream is closed at the end of its statement, which puts the whole file on disk before
  // a server starts. Tests declare the WebRoot ahead of their servers, so it is destroyed after
  // them.
  WebRoot() {
    std::filesystem::create_directories(home.path + "/www/data");
    std::ofstream(home.path + "/www/data/blob.bin", std::ios::binary) << content;
  }
  std::string dir() const { return home.path + "/www"; }
  qvtest::TempHome home;
  std::string content = Pattern(100000);
};

// Polls every 20 ms. The process is looked at before the clock, so one that is already gone gives
// true whatever the limit.
bool GoneWithin(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (qvtest::ProcessAlive(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Makes four S3 calls in a fixed order: create, put, get, list. The forwarding test finds its log
// entries by that order. Bytes 6-9 of "hello moto" are "moto", and the key has a space and a plus
// to exercise escaping. Path addressing keeps the bucket out of the host name. A "-" as the second
// argument selects boto3's default certificate check.
const char kBotoRoundTrip[] = R"PY(
import sys, boto3, botocore.config
endpoint, verify = sys.argv[1], (sys.argv[2] if sys.argv[2] != "-" else True)
s3 = boto3.client("s3", endpoint_url=endpoint, verify=verify, region_name="us-east-1",
                  aws_access_key_id="testing", aws_secret_access_key="testing",
                  config=botocore.config.Config(retries={"max_attempts": 1}, s3={"addressing_style": "path"}))
s3.create_bucket(Bucket="harness")
s3.put_object(Bucket="harness", Key="dir/a b+c.txt", Body=b"hello moto")
got = s3.get_object(Bucket="harness", Key="dir/a b+c.txt", Range="bytes=6-9")["Body"].read()
keys = [o["Key"] for o in s3.list_objects_v2(Bucket="harness")["Contents"]]
print(got.decode(), keys)
)PY";

// Prints just the number of buckets, so that an emptied server gives "0".
const char kBotoBuckets[] = R"PY(
import sys, boto3
s3 = boto3.client("s3", endpoint_url=sys.argv[1], verify=sys.argv[2], region_name="us-east-1",
                  aws_access_key_id="testing", aws_secret_access_key="testing")
print(len(s3.list_buckets()["Buckets"]))
)PY";

// The parameter chooses HTTPS when true and plain HTTP when false; the tests below pass it on to
// the server they start.
class HarnessHttps : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Scheme, HarnessHttps, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "https" : "http"; });

TEST_P(HarnessHttps, MotoAnswersBoto3AndResets) {
  qvtest::Server moto = qvtest::StartMoto(GetParam());
  // Over HTTPS the address uses the name localhost, over HTTP the numeric one.
  EXPECT_EQ(moto.base_url(), (GetParam() ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(moto.port()));
  const std::string ca = qvtest::EnsureTestCa().ca_file;
  qvtest::ProcessResult r = qvtest::PythonCode(kBotoRoundTrip, {moto.base_url(), ca});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "moto ['dir/a b+c.txt']\n");

  // The round trip left the bucket "harness" behind, so a count of 0 afterwards shows that the
  // reset removed it.
  qvtest::MotoReset(moto);
  r = qvtest::PythonCode(kBotoBuckets, {moto.base_url(), ca});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "0\n");
}

TEST_P(HarnessHttps, NginxServesHeadAndByteRangesOnKeptConnections) {
  WebRoot root;
  qvtest::Server nginx = qvtest::StartNginx(GetParam(), root.dir());
  const std::string url = nginx.base_url() + "/data/blob.bin";

  qvtest::ProcessResult head = Curl({"--head", url});
  ASSERT_EQ(head.exit_code, 0) << head.err;
  EXPECT_NE(head.out.find("Content-Length: 100000"), std::string::npos) << head.out;
  EXPECT_NE(head.out.find("Accept-Ranges: bytes"), std::string::npos) << head.out;

  // Two ranges in one curl run: the second request reuses the connection.
  const std::string out1 = root.home.path + "/r1", out2 = root.home.path + "/r2";
  // "--next" starts a fresh set of options for the second URL, hence the repeated "--noproxy".
  // "--verbose" is there for the message about the reused connection, which goes to stderr, while
  // stdout holds just the two status codes.
  qvtest::ProcessResult r =
      Curl({"--verbose", "--range", "1000-1999", "--output", out1, "--write-out", "%{http_code}\n", url, "--next",
            "--noproxy", "*", "--range", "99990-", "--output", out2, "--write-out", "%{http_code}\n", url});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "206\n206\n");
  // 1000-1999 is 1000 bytes, both ends included, and "99990-" is the last 10 of 100000. Comparing
  // inside EXPECT_TRUE keeps the binary content out of a failure message.
  EXPECT_TRUE(qvtest::ReadFile(out1) == root.content.substr(1000, 1000));
  EXPECT_TRUE(qvtest::ReadFile(out2) == root.content.substr(99990));
  EXPECT_NE(r.err.find("Re-using existing connection"), std::string::npos) << r.err;

  // Without "--fail" curl does not treat a 404 as an error, so the status is read from its output
  // and not from the exit code.
  qvtest::ProcessResult missing = Curl({"--write-out", "%{http_code}", "--output", "/dev/null", url + ".none"});
  EXPECT_EQ(missing.out, "404");
}

TEST(Harness, HttpsIsRefusedWithUntrustedOrWrongHostCertificates) {
  WebRoot root;
  // `curl_exit` is 0 when the transfer works and 60 when curl cannot verify the server's
  // certificate. The message tells the two failures apart: an unknown issuer, or a known issuer
  // with the wrong name.
  struct Case {
    qvtest::TlsCert cert;
    int curl_exit;
    const char* message;
  };
  const Case cases[] = {
      {qvtest::TlsCert::kTrusted, 0, ""},
      {qvtest::TlsCert::kUntrusted, 60, "unable to get local issuer certificate"},
      {qvtest::TlsCert::kWrongHost, 60, "no alternative certificate subject name matches"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.cert));
    // Each case has its own nginx, which goes away at the end of the pass before the next one
    // starts with another certificate.
    qvtest::Server nginx = qvtest::StartNginx(true, root.dir(), c.cert);
    qvtest::ProcessResult r = Curl({"--output", "/dev/null", nginx.base_url() + "/data/blob.bin"});
    EXPECT_EQ(r.exit_code, c.curl_exit) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The same through our own client helper.
    qvtest::HttpResponse h = qvtest::HttpGet(nginx.base_url() + "/data/blob.bin");
    // A failed handshake brings no HTTP answer at all, which the helper reports as status 0.
    EXPECT_EQ(h.status, c.curl_exit == 0 ? 200 : 0) << h.error;
  }
}

TEST(Harness, CertificatesHoldTheLoopbackNames) {
  const qvtest::TestCa& ca = qvtest::EnsureTestCa();
  // EnsureTestCa has to come first: getenv gives null for an unset variable, and a std::string
  // must not be built from null.
  EXPECT_EQ(std::string(getenv("CURL_CA_BUNDLE")), ca.ca_file);
  qvtest::ProcessResult r = RunProgram({"openssl", "x509", "-in", ca.cert_file, "-noout", "-ext", "subjectAltName"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A wildcard stands for one label, so "*.localhost" does not cover a name such as
  // bucket.s3.localhost; the s3 and blob hosts need entries of their own.
  for (const char* name :
       {"DNS:localhost", "DNS:*.localhost", "DNS:*.s3.localhost", "DNS:*.blob.localhost", "IP Address:127.0.0.1"}) {
    EXPECT_NE(r.out.find(name), std::string::npos) << name << " in " << r.out;
  }
  // This checks the chain of issuers and not the host name, so the wrong-host certificate passes
  // here although curl refuses it above. The untrusted one fails because another issuer signed it.
  r = RunProgram({"openssl", "verify", "-CAfile", ca.ca_file, ca.cert_file, ca.wrong_host_cert_file});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  r = RunProgram({"openssl", "verify", "-CAfile", ca.ca_file, ca.untrusted_cert_file});
  EXPECT_NE(r.exit_code, 0) << r.out;
}

TEST_P(HarnessHttps, FaultServerFollowsItsScriptAndLogsRawRequests) {
  qvtest::Server fault = qvtest::StartFaultServer(GetParam());
  // The first rule answers two GETs and is then used up. A request that no rule takes gets 404, as
  // this server has no upstream to pass it to.
  qvtest::FaultScript(fault, R"([
    {"method": "GET", "path_regex": "^/bucket/key", "times": 2,
     "action": {"status": 503, "headers": {"Retry-After": "0"}, "body": "<Error><Code>SlowDown</Code></Error>"}},
    {"method": "PUT", "query_regex": "partNumber=2", "action": {"status": 500}}
  ])");
  // The double slash, the "%2F", the "/../" and the "%20" must reach the log as they were sent. A
  // server that tidied or decoded the path would fail the comparisons below.
  const std::string url = fault.base_url() + "/bucket/key//x%2Fy/../z?a=1&b=%20";
  for (int i = 0; i < 2; ++i) {
    qvtest::HttpResponse r = qvtest::HttpGet(url, {"X-Test: one"});
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.Header("Retry-After"), "0");
    EXPECT_EQ(r.body, "<Error><Code>SlowDown</Code></Error>");
  }
  EXPECT_EQ(qvtest::HttpGet(url).status, 404);  // used up; no upstream
  // The two PUTs differ in their part number alone, so the query decides which of them the second
  // rule takes.
  EXPECT_EQ(qvtest::HttpRequest("PUT", fault.base_url() + "/o?partNumber=2&uploadId=u", "12345").status, 500);
  EXPECT_EQ(qvtest::HttpRequest("PUT", fault.base_url() + "/o?partNumber=1&uploadId=u", "12345").status, 404);

  std::vector<qvtest::LoggedRequest> log = qvtest::FaultLog(fault);
  // Three GETs and two PUTs. The size is asserted because the loop below indexes `want` by the
  // log's length.
  ASSERT_EQ(log.size(), 5u);
  // `rule` is the index in the script of the rule that answered, or -1 when none did.
  struct Want {
    const char* method;
    const char* path;
    int rule;
  };
  const Want want[] = {{"GET", "/bucket/key//x%2Fy/../z", 0},
                       {"GET", "/bucket/key//x%2Fy/../z", 0},
                       {"GET", "/bucket/key//x%2Fy/../z", -1},
                       {"PUT", "/o", 1},
                       {"PUT", "/o", -1}};
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].method, want[i].method) << i;
    EXPECT_EQ(log[i].path, want[i].path) << i;
    EXPECT_EQ(log[i].rule, want[i].rule) << i;
  }
  EXPECT_EQ(log[0].query, "a=1&b=%20");
  EXPECT_EQ(log[0].Header("X-Test"), "one");
  EXPECT_EQ(log[3].body_length, 5);
  EXPECT_GT(log[0].time, 1.7e9);

  // A bad script is refused and leaves the rules as they were.
  EXPECT_THROW(qvtest::FaultScript(fault, R"([{"action": {"stall_s": -1}}])"), std::runtime_error);
  // The reset clears the rules along with the log: the PUT for part 2 got 500 before and falls
  // through to 404 now.
  qvtest::FaultReset(fault);
  EXPECT_TRUE(qvtest::FaultLog(fault).empty());
  EXPECT_EQ(qvtest::HttpRequest("PUT", fault.base_url() + "/o?partNumber=2", "").status, 404);
}

TEST(Harness, FaultServerForwardsToNginxAndMoto) {
  WebRoot root;
  qvtest::Server nginx = qvtest::StartNginx(true, root.dir());
  qvtest::Server fault = qvtest::StartFaultServer(false, nginx.base_url());
  // Both rules match the same path and each works once, so the answers come in order: passed on,
  // then 500, then straight from nginx with no rule left.
  qvtest::FaultScript(fault, R"([{"path_regex": "blob", "times": 1, "action": {"pass": true}},
                                 {"path_regex": "blob", "times": 1, "action": {"status": 500}}])");
  const std::string url = fault.base_url() + "/data/blob.bin";
  // "--dump-header -" writes the headers to stdout ahead of the body, so the body starts after the
  // first blank line. Bytes 5-24 are 20 bytes.
  qvtest::ProcessResult r = Curl({"--range", "5-24", "--dump-header", "-", url});  // rule 0 passes it on
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("HTTP/1.1 206"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Content-Range: bytes 5-24/100000"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.find("\r\n\r\n") + 4), root.content.substr(5, 20));
  EXPECT_EQ(qvtest::HttpGet(url).status, 500);  // rule 1
  // Both rules are spent by now, so this HEAD and the GET after it are answered by nginx.
  qvtest::HttpResponse head = qvtest::HttpRequest("HEAD", url);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), "100000");
  qvtest::HttpResponse whole = qvtest::HttpGet(url);
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == root.content);
  // The ranged GET, the 500, the HEAD and the whole GET: passed on or not, each is logged.
  EXPECT_EQ(qvtest::FaultLog(fault).size(), 4u);

  // boto3's signed requests and bodies through the fault server to moto.
  qvtest::Server moto = qvtest::StartMoto(true);
  // HTTPS on both sides this time, where the server above took plain HTTP and spoke HTTPS to
  // nginx.
  qvtest::Server front = qvtest::StartFaultServer(true, moto.base_url());
  r = qvtest::PythonCode(kBotoRoundTrip, {front.base_url(), qvtest::EnsureTestCa().ca_file});
  ASSERT_EQ(r.exit_code, 0) << r.err << front.LogTail();
  EXPECT_EQ(r.out, "moto ['dir/a b+c.txt']\n");
  std::vector<qvtest::LoggedRequest> log = qvtest::FaultLog(front);
  ASSERT_EQ(log.size(), 4u);
  // Entry 0 is the create, 1 the put, 2 the get and 3 the list, following the script's calls.
  EXPECT_EQ(log[1].method, "PUT");
  // The logged path keeps the client's escapes: the space is %20 and the plus %2B.
  EXPECT_EQ(log[1].path, "/harness/dir/a%20b%2Bc.txt");
  // botocore sends the 10 bytes aws-chunked, in HTTP chunks; moto got them
  // whole (the GET above read them back).
  EXPECT_EQ(log[1].Header("X-Amz-Decoded-Content-Length"), "10");
  EXPECT_GT(log[1].body_length, 10);
  EXPECT_EQ(log[2].Header("Range"), "bytes=6-9");
}

TEST_P(HarnessHttps, FaultServerStallsAndClosesMidBody) {
  qvtest::Server fault = qvtest::StartFaultServer(GetParam());
  // The "/stall" rule waits a second and closes without answering. The "/cut" rule announces 100
  // bytes and closes after 10; its body of 4 is filled up with "x", giving "0123xxxxxx".
  qvtest::FaultScript(fault, R"([{"path_regex": "^/stall", "action": {"stall_s": 1}},
                                 {"path_regex": "^/cut", "action": {"close_after_bytes": 10, "length": 100,
                                                                    "body": "0123"}}])");
  // A client that gives up first sees a time-out; one that waits sees the
  // connection closed without an answer.
  qvtest::ProcessResult r = Curl({"--max-time", "0.3", fault.base_url() + "/stall"});
  // 28 is curl's time-out code; 0.3 s runs out well before the stall of 1 s does.
  EXPECT_EQ(r.exit_code, 28) << r.err;
  auto start = std::chrono::steady_clock::now();
  r = Curl({"--max-time", "20", fault.base_url() + "/stall"});
  EXPECT_EQ(r.exit_code, 52) << r.err;  // empty reply
  // Shows that the server really waited. The bound sits a little under the full second to leave
  // some slack.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);

  // The output format starts with a newline to part the body from the status and the byte count.
  r = Curl({"--write-out", "\n%{http_code} %{size_download}", fault.base_url() + "/cut"});
  EXPECT_NE(r.exit_code, 0);  // 18, or 56 over TLS without a close_notify
  EXPECT_EQ(r.out, "0123xxxxxx\n200 10");
  qvtest::HttpResponse h = qvtest::HttpGet(fault.base_url() + "/cut");
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.body, "0123xxxxxx");
  // A cut transfer still gives status 200 and the bytes that came, so a caller has to look at
  // `error` as well to know that the body is short.
  EXPECT_FALSE(h.error.empty());
}

TEST(Harness, StartRetriesAPortClashAndReportsFailures) {
  // The first try gets a port that is already taken.
  qvtest::Server busy = qvtest::StartFaultServer(false);
  int tries = 0;
  qvtest::ServerSpec spec;
  spec.name = "http.server";
  // Called once for each try, so `tries` counts them. The first call swaps in the port that `busy`
  // holds, which makes that process fail to bind; the second uses the port it is offered. The
  // lambda refers to both locals, which must outlive the StartServer call.
  spec.argv = [&](int port, const std::string&) {
    int use = ++tries == 1 ? busy.port() : port;
    return std::vector<std::string>{qvtest::PythonExecutable(), "-m", "http.server", "--bind", "127.0.0.1",
                                    std::to_string(use)};
  };
  qvtest::Server server = qvtest::StartServer(spec);
  EXPECT_EQ(tries, 2);
  EXPECT_NE(server.port(), busy.port());
  EXPECT_EQ(qvtest::HttpGet(server.base_url() + "/").status, 200);

  struct Case {
    const char* code;
    int timeout_s;
    const char* message;
  };
  // The first program exits at once, long before its 20 s are up; the second stays alive without
  // listening until its 1 s has passed. StartServer must tell the two apart in its message.
  const Case cases[] = {
      {"print('cannot start: no config'); raise SystemExit(3)", 20, "exited with code 3 before it answered"},
      {"import time; print('up but deaf', flush=True); time.sleep(60)", 1, "did not answer within 1 s"},
  };
  for (const Case& c : cases) {
    qvtest::ServerSpec bad;
    bad.name = "broken";
    bad.start_timeout = std::chrono::seconds(c.timeout_s);
    bad.argv = [&](int, const std::string&) {
      return std::vector<std::string>{qvtest::PythonExecutable(), "-u", "-c", c.code};
    };
    try {
      qvtest::StartServer(bad);
      // Reached only if StartServer returns instead of throwing.
      ADD_FAILURE() << "started: " << c.code;
    } catch (const std::runtime_error& e) {
      std::string what = e.what();
      EXPECT_NE(what.find("test server 'broken'"), std::string::npos) << what;
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
      // The program's own output must be part of the error text. The first letter of the code
      // picks which output to expect, "print" or "import". "-u" keeps Python from holding output
      // back in a buffer.
      EXPECT_NE(what.find(c.code[0] == 'p' ? "cannot start: no config" : "up but deaf"), std::string::npos) << what;
    }
  }
}

TEST(Harness, ServerIsGoneAfterStopAndAfterItsParentDies) {
  qvtest::Server server = qvtest::StartFlaskApp("fault_server.py", false);
  pid_t pid = server.pid();
  std::string url = server.base_url() + "/_harness/ready";
  ASSERT_TRUE(qvtest::ProcessAlive(pid));
  // The move hands the process over and leaves pid 0 behind, so just one of the two objects is
  // responsible for stopping it.
  qvtest::Server moved = std::move(server);
  EXPECT_EQ(server.pid(), 0);
  EXPECT_EQ(moved.pid(), pid);
  moved.Stop();
  // Checked at once without polling, so Stop must not return before the process is gone.
  EXPECT_FALSE(qvtest::ProcessAlive(pid));
  EXPECT_EQ(qvtest::HttpGet(url).status, 0);

  // A test process that crashes: its server dies with it.
  qvtest::EnsureTestCa();
  // The pipe carries the server's pid from the child, which does not live long enough to report it
  // in another way.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // SIGKILL ends the child before any destructor can run, so `orphan` never gets to stop its
  // server. If the pid cannot be written, _exit leaves without running the test program's own exit
  // handlers.
  if (child == 0) {
    close(fds[0]);
    qvtest::Server orphan = qvtest::StartFaultServer(true);
    pid_t orphan_pid = orphan.pid();
    if (write(fds[1], &orphan_pid, sizeof orphan_pid) != sizeof orphan_pid) _exit(1);
    raise(SIGKILL);
  }
  // The parent must give up its write end before reading. Otherwise, if the child died without
  // writing, the read would wait forever for data; this way it returns 0 and the assertion fails.
  close(fds[1]);
  pid_t orphan_pid = 0;
  ASSERT_EQ(read(fds[0], &orphan_pid, sizeof orphan_pid), static_cast<ssize_t>(sizeof orphan_pid));
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Tells the intended kill from the child's _exit(1).
  EXPECT_TRUE(WIFSIGNALED(status));
  ASSERT_GT(orphan_pid, 0);
  // Polled, since the server may end a little after the process that started it.
  EXPECT_TRUE(GoneWithin(orphan_pid, 10s));
}

TEST(Harness, RunIsBoundedInTime) {
  auto start = std::chrono::steady_clock::now();
  qvtest::ProcessResult r = RunProgram({"sleep", "30"}, 1s);
  EXPECT_TRUE(r.timed_out);
  // A run cut off by the limit reports 128 plus the signal number, 137 for SIGKILL, in the way of
  // a shell.
  EXPECT_EQ(r.exit_code, 128 + SIGKILL);
  // A generous bound for a slow machine, yet far below the 30 s the program would have slept.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // "a b" must arrive as one argument, not split at the space, and the program's own exit code
  // must come through unchanged.
  r = qvtest::PythonCode("import sys; print(sys.argv[1:]); sys.exit(4)", {"a b", "c"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "['a b', 'c']\n");
}

}  // namespace
