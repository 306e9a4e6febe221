// Retries, stalls and broken answers, against our fault server in front of
// moto; connection reuse and TLS refusals against nginx.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/s3/api/client.h"
#include "cloud/s3/api/event_loop.h"
#include "cloud/sigv4.h"
#include "s3_test_support.h"
#include "servers/harness.h"

namespace {

using Clock = std::chrono::steady_clock;
using s3test::ConfigFor;
using s3test::CreateBucket;
using s3test::TestCredentials;

// The code goes in twice: as Code, which the client reports as exception_name, and inside the
// message. It is inserted without XML escaping, so it must be plain text.
std::string ErrorBody(const std::string& code) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>scripted " + code +
         "</Message></Error>";
}

// JSON text of a string (the scripted bodies hold quotes).
std::string Json(const std::string& s) {
  // Only quotes and backslashes are escaped, which is enough for bodies without control
  // characters; a line break in the input would make the script invalid JSON. For example, a"b
  // becomes "a\"b" with its outer quotes.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Puts the fault server between the client and moto. A request that matches a script rule gets the
// scripted answer; once the rule's "times" are used up, or when none matches, moto answers. That
// is how a test can fail first and then succeed on a retry.
class S3Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::EnsureTestCa();
    moto_ = qvtest::StartMoto(false);
    CreateBucket(moto_, "media");
    // moto has to be running first, because the fault server is given its address to forward to.
    fault_ = qvtest::StartFaultServer(false, moto_.base_url());
    body_ = std::string(5000, 'b');
    // The content depends on the position: byte 1000 is 'm', since 1000 % 26 is 12. Bytes stored
    // at a wrong offset therefore show up when a test compares the whole body.
    for (size_t i = 0; i < body_.size(); ++i) body_[i] = static_cast<char>('a' + i % 26);
    // The upload goes straight to moto, so it neither meets a script nor adds an entry to the
    // fault server's log that the tests count.
    s3api::Client direct(ConfigFor(moto_), TestCredentials());
    ASSERT_TRUE(direct.PutObject({"media", "clip.mxf", "", body_.data(), body_.size()}).ok());
  }
  s3api::ClientConfig Config(int max_retries = 3, uint32_t stall_ms = 3000) const {
    s3api::ClientConfig c = ConfigFor(fault_);
    c.retry.max_retries = max_retries;
    // A scale of 1 ms keeps the back-off between attempts negligible. A test that measures the
    // back-off has to raise it.
    c.retry.scale_factor_ms = 1;
    c.request_timeout_ms = stall_ms;
    return c;
  }
  // Requests the fault server saw for that method and path.
  std::vector<qvtest::LoggedRequest> Seen(const std::string& method, const std::string& path) const {
    // Keeps the order of the log, so the entries can be compared by time. The path must be given
    // as it was sent, percent-encoded and without the query.
    std::vector<qvtest::LoggedRequest> out;
    for (auto& r : qvtest::FaultLog(fault_))
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }
  // Members are destroyed in reverse order, so the fault server goes before the moto server it
  // forwards to.
  qvtest::Server moto_, fault_;
  std::string body_;
};

TEST_F(S3Faults, RetriesServerErrorsAndThrottlingButNoOtherClientErrors) {
  struct {
    int status;
    std::string code;  // empty: no body
    // The status alone does not decide this: among the 400 rows, RequestTimeout and Throttling are
    // retried while InvalidArgument is not. With an empty body the status has to decide.
    bool retried;
    const char* name;
  } cases[] = {
      {500, "InternalError", true, "InternalError"},   {503, "SlowDown", true, "SlowDown"},
      {503, "", true, "ServiceUnavailable"},           {429, "", true, "TooManyRequests"},
      {400, "RequestTimeout", true, "RequestTimeout"}, {400, "Throttling", true, "Throttling"},
      {403, "AccessDenied", false, "AccessDenied"},    {403, "", false, "Forbidden"},
      {404, "NoSuchKey", false, "NoSuchKey"},          {400, "InvalidArgument", false, "InvalidArgument"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.code);
    // The log must start empty for each case, or the request counts below would include those of
    // the case before. A refused case also leaves one of its two scripted failures unspent.
    qvtest::FaultReset(fault_);
    // Two failures stay below the three retries that Config allows, so a retried case fails twice
    // and gets the real object from moto on its third request.
    qvtest::FaultScript(fault_,
                        "[{\"method\": \"GET\", \"path_regex\": \"^/media/clip.mxf$\", \"times\": 2, "
                        "\"action\": {\"status\": " +
                            std::to_string(c.status) + ", \"body\": " + Json(c.code.empty() ? "" : ErrorBody(c.code)) +
                            "}}]");
    s3api::Client client(Config(), TestCredentials());
    std::string got(body_.size(), '\0');
    auto out = client.GetObject({"media", "clip.mxf", ""}, got.data(), got.size());
    const size_t requests = Seen("GET", "/media/clip.mxf").size();
    if (c.retried) {
      ASSERT_TRUE(out.ok()) << out.error().exception_name << " " << out.error().message;
      EXPECT_EQ(got, body_);
      EXPECT_EQ(requests, 3u);
    } else {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().exception_name, c.name);
      EXPECT_EQ(out.error().http_status, c.status);
      EXPECT_FALSE(out.error().retryable);
      // The second scripted failure was never asked for, so the client stopped at the first
      // answer.
      EXPECT_EQ(requests, 1u);
    }
  }
}

TEST_F(S3Faults, GivesUpAfterMaxRetriesWithTheBackOffOfTheStrategy) {
  // Without "times" the rule never runs out, so every attempt gets 503. A HEAD answer carries no
  // body, and the error name has to come from the status.
  qvtest::FaultScript(fault_, "[{\"method\": \"HEAD\", \"action\": {\"status\": 503}}]");
  s3api::ClientConfig config = Config(2);
  // With the fixture's 1 ms scale the pause would be too short to tell from ordinary delay.
  config.retry.scale_factor_ms = 200;
  s3api::Client client(config, TestCredentials());
  auto out = client.HeadObject({"media", "clip.mxf", ""});
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().exception_name, "ServiceUnavailable");
  // The flag describes the kind of error, not whether attempts are left: it stays true after the
  // client has given up.
  EXPECT_TRUE(out.error().retryable);
  auto seen = Seen("HEAD", "/media/clip.mxf");
  // Two retries make three requests. The count is asserted, not just expected, because the lines
  // below index up to seen[2].
  ASSERT_EQ(seen.size(), 3u);
  // The first retry follows at once, the second after 2 x 200 ms.
  EXPECT_LT(seen[1].time - seen[0].time, 0.4);
  // The bound is 10 ms under the nominal 400 ms, because the times are taken where the requests
  // arrive and not where the client waits.
  EXPECT_GE(seen[2].time - seen[1].time, 0.39);
}

TEST_F(S3Faults, StallLimitEndsAnAttemptAndTheRetryFinishes) {
  qvtest::FaultScript(fault_, "[{\"method\": \"GET\", \"times\": 1, \"action\": {\"stall_s\": 8}}]");
  // With no retries the measured time covers a single attempt, which the 700 ms limit has to end
  // long before the server answers.
  s3api::Client no_retry(Config(0, 700), TestCredentials());
  std::string got(body_.size(), '\0');
  auto t0 = Clock::now();
  auto out = no_retry.GetObject({"media", "clip.mxf", ""}, got.data(), got.size());
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().exception_name, "RequestTimeout");
  // No status line arrived before the limit, so there is no HTTP status to report. The name
  // matches the service's own RequestTimeout code, but that one comes with status 400.
  EXPECT_EQ(out.error().http_status, 0);
  EXPECT_TRUE(out.error().retryable);
  EXPECT_GE(s, 0.7);
  EXPECT_LT(s, 6.0);  // well before the server's 8 s

  // Stalled once, then served: the retry brings the whole body.
  qvtest::FaultReset(fault_);
  // The script is set again after the reset, so the first request of the second client stalls and
  // its only retry reaches moto.
  qvtest::FaultScript(fault_, "[{\"method\": \"GET\", \"times\": 1, \"action\": {\"stall_s\": 8}}]");
  s3api::Client client(Config(1, 700), TestCredentials());
  out = client.GetObject({"media", "clip.mxf", ""}, got.data(), got.size());
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_EQ(got, body_);
  EXPECT_EQ(Seen("GET", "/media/clip.mxf").size(), 2u);
}

TEST_F(S3Faults, AnswerCutMidBodyIsRetriedFromTheStart) {
  // The answer announces 5000 bytes but the connection closes after 1000, which is how the client
  // can tell that the body is short. In body_ no letter follows itself, so a run of z left from
  // the first attempt would show in the comparison.
  qvtest::FaultScript(fault_,
                      "[{\"method\": \"GET\", \"times\": 1, \"action\": {\"close_after_bytes\": 1000, "
                      "\"status\": 200, \"length\": 5000, \"body\": \"zzzz\"}}]");
  // Asynchronous calls need the event loop, so it is started before the first one.
  ASSERT_TRUE(s3api::Init());
  s3api::Client client(Config(), TestCredentials());
  std::string got(body_.size(), '\0');
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  s3api::GetObjectOutcome outcome;
  // The callback runs on the loop's thread and refers to locals of this test, including the
  // receiving buffer, so the test waits for it before it reads them.
  client.GetObjectAsync({"media", "clip.mxf", ""}, got.data(), got.size(), [&](const s3api::GetObjectOutcome& o) {
    std::lock_guard<std::mutex> lock(mu);
    outcome = o;
    done = true;
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    // The predicate also covers a callback that finished before the wait began, when its
    // notification would otherwise be missed. The time limit turns a lost callback into a failure
    // instead of a hang.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; }));
  }
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  // The count is that of the successful attempt, 5000, and does not add the bytes of the one that
  // was cut.
  EXPECT_EQ(outcome.result().bytes_received, body_.size());
  EXPECT_EQ(got, body_);
  EXPECT_EQ(Seen("GET", "/media/clip.mxf").size(), 2u);
  s3api::Shutdown();

  // Without retries the cut shows as a transport error.
  qvtest::FaultReset(fault_);
  qvtest::FaultScript(fault_,
                      "[{\"method\": \"GET\", \"action\": {\"close_after_bytes\": 1000, \"status\": 200, "
                      "\"length\": 5000}}]");
  s3api::Client once(Config(0), TestCredentials());
  auto out = once.GetObject({"media", "clip.mxf", ""}, got.data(), got.size());
  ASSERT_FALSE(out.ok());
  // The 200 status had already arrived, yet a body shorter than announced still makes the whole
  // request fail.
  EXPECT_EQ(out.error().exception_name, "NetworkError");
  EXPECT_TRUE(out.error().retryable);
}

TEST_F(S3Faults, ErrorDocumentInA200AnswerIsAFailure) {
  // The upload is created in moto directly, so its id is real and the part copy can succeed once
  // the scripted failure is spent.
  s3api::Client direct(ConfigFor(moto_), TestCredentials());
  auto up = direct.CreateMultipartUpload({"media", "joined.mxf", "", {}});
  ASSERT_TRUE(up.ok());
  // Copy failures the service reports after it has sent 200.
  qvtest::FaultScript(fault_,
                      "[{\"method\": \"PUT\", \"query_regex\": \"uploadId\", \"times\": 1, \"action\": "
                      "{\"status\": 200, \"body\": " +
                          Json(ErrorBody("InternalError")) +
                          "}}, {\"method\": \"PUT\", \"path_regex\": \"^/media/copy.mxf$\", \"action\": "
                          "{\"status\": 200, \"body\": " +
                          Json(ErrorBody("AccessDenied")) + "}}]");
  s3api::Client client(Config(), TestCredentials());
  auto part = client.UploadPartCopy({"media", "joined.mxf", up.result().upload_id, 1, "media/clip.mxf", ""});
  ASSERT_TRUE(part.ok()) << part.error().message;  // InternalError is retried
  EXPECT_FALSE(part.result().etag.empty());
  auto copy = client.CopyObject({"media", "copy.mxf", "media/clip.mxf", "", ""});
  ASSERT_FALSE(copy.ok());
  EXPECT_EQ(copy.error().exception_name, "AccessDenied");
  // The status stays 200 in the error, so a caller has to check ok() and not the status to learn
  // that the copy failed.
  EXPECT_EQ(copy.error().http_status, 200);
  EXPECT_EQ(Seen("PUT", "/media/copy.mxf").size(), 1u);

  // The log and rules need no reset here: the earlier rules name PUT only, and completing an
  // upload is a POST.
  qvtest::FaultScript(fault_,
                      "[{\"method\": \"POST\", \"query_regex\": \"uploadId\", \"action\": "
                      "{\"status\": 200, \"body\": " +
                          Json(ErrorBody("NoSuchUpload")) + "}}]");
  auto done = client.CompleteMultipartUpload({"media", "joined.mxf", up.result().upload_id, {{1, part.result().etag}}});
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().exception_name, "NoSuchUpload");
}

TEST_F(S3Faults, RedirectsAreNotFollowed) {
  // Following Location would lead away from this server, and the result would no longer carry the
  // 301 and the code of this body.
  qvtest::FaultScript(fault_,
                      "[{\"method\": \"GET\", \"action\": {\"status\": 301, \"headers\": {\"Location\": "
                      "\"http://127.0.0.1:1/elsewhere\"}, \"body\": " +
                          Json(ErrorBody("PermanentRedirect")) + "}}]");
  s3api::Client client(Config(), TestCredentials());
  char buf[8];
  auto out = client.GetObject({"media", "clip.mxf", ""}, buf, sizeof buf);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().exception_name, "PermanentRedirect");
  EXPECT_EQ(out.error().http_status, 301);
  // The whole log is counted, whatever the path, so a repeat of the request under another path
  // would show too.
  EXPECT_EQ(qvtest::FaultLog(fault_).size(), 1u);
}

TEST_F(S3Faults, WhatGoesOnTheWire) {
  s3api::Client client(Config(), TestCredentials());
  // The double slash and the ".." must survive, as S3 keys are plain strings and not file paths. A
  // client that tidied the path would address another object. The space becomes %20 and the plus
  // %2B, while slashes stay.
  const std::string key = "a//b/../c d+e";
  ASSERT_TRUE(client.PutObject({"media", key, "video/mp4", body_.data(), body_.size()}).ok());
  auto seen = Seen("PUT", "/media/a//b/../c%20d%2Be");
  ASSERT_EQ(seen.size(), 1u);
  const qvtest::LoggedRequest& put = seen[0];
  EXPECT_EQ(put.body_length, static_cast<long long>(body_.size()));
  EXPECT_EQ(put.Header("x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
  EXPECT_EQ(put.Header("x-amz-security-token"), "session-token/1");
  EXPECT_EQ(put.Header("Content-Type"), "video/mp4");
  EXPECT_EQ(put.Header("Expect"), "");
  // The port belongs in Host because it is not the scheme's default. Host is also among the signed
  // headers, so the value sent must be the value signed.
  EXPECT_EQ(put.Header("Host"), "127.0.0.1:" + std::to_string(fault_.port()));
  const std::string auth = put.Header("Authorization");
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(auth.rfind("AWS4-HMAC-SHA256 Credential=AKIDTESTING/", 0), 0u) << auth;
  // Signature Version 4 wants the signed header names in lower case and sorted. content-type is
  // among them because this request sets one.
  EXPECT_NE(auth.find("/us-east-1/s3/aws4_request, SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date;"
                      "x-amz-security-token, Signature="),
            std::string::npos)
      << auth;

  ASSERT_TRUE(s3api::Init());
  auto del = client.DeleteObjectsCallable({"media", {key, "x y"}});
  // get() would block without limit, so the future is first waited on with a time-out.
  ASSERT_EQ(del.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_TRUE(del.get().ok());
  s3api::Shutdown();
  auto post = Seen("POST", "/media");
  // Both keys travel in one request to the bucket's own path.
  ASSERT_EQ(post.size(), 1u);
  EXPECT_EQ(post[0].query, "delete");
  EXPECT_EQ(post[0].Header("Content-Type"), "application/xml");
  EXPECT_FALSE(post[0].Header("Content-MD5").empty());

  // No credentials: nothing signed, nothing of the signature sent; moto
  // then refuses the private object, as S3 does.
  s3api::Client anonymous(Config(), {});
  auto anon = anonymous.HeadObject({"media", "clip.mxf", ""});
  ASSERT_FALSE(anon.ok());
  EXPECT_EQ(anon.error().exception_name, "Forbidden");
  auto head = Seen("HEAD", "/media/clip.mxf");
  // The 403 is not retried, so a single request is logged.
  ASSERT_EQ(head.size(), 1u);
  EXPECT_EQ(head[0].Header("Authorization"), "");
  EXPECT_EQ(head[0].Header("x-amz-date"), "");
}

// nginx serves an S3-style path ("/bucket/key") with ranges and keep-alive.
class S3Nginx : public ::testing::Test {
 protected:
  // That is 525288 bytes: eight ranges of 65536 bytes end at byte 524287, and 1000 more bytes
  // follow, so no range touches the end of the file.
  static constexpr size_t kSize = 8 * 65536 + 1000;
  void SetUp() override {
    qvtest::EnsureTestCa();
    // The process id keeps test processes that run at the same time out of each other's directory.
    root_ = std::filesystem::temp_directory_path() / ("s3nginx." + std::to_string(getpid()));
    std::filesystem::create_directories(root_ / "media");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a test starts nginx.
    std::ofstream(root_ / "media" / "clip.mxf") << std::string(kSize, 'q');
  }
  void TearDown() override {
    // With an error code the removal does not throw when something in the tree cannot be deleted.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path root_;
};

TEST_F(S3Nginx, SynchronousAndAsynchronousRequestsReuseConnections) {
  qvtest::Server nginx = qvtest::StartNginx(true, root_.string());
  s3api::Client client(ConfigFor(nginx), {});
  for (int i = 0; i < 20; ++i) {
    auto head = client.HeadObject({"media", "clip.mxf", ""});
    ASSERT_TRUE(head.ok()) << head.error().message;
    EXPECT_EQ(head.result().content_length, kSize);
  }
  // Twenty requests, one after the other, share one connection, so each must have left it open for
  // the next.
  EXPECT_EQ(client.state()->connections_opened.load(), 1u);

  ASSERT_TRUE(s3api::Init());
  s3api::ClientConfig config = ConfigFor(nginx);
  config.max_connections = 2;
  s3api::Client async(config, {});
  // The requests write straight into these strings, so the vector must not be resized while any of
  // them is under way.
  std::vector<std::string> bufs(8, std::string(65536, '\0'));
  std::mutex mu;
  std::condition_variable cv;
  int done = 0, ok = 0;
  for (int i = 0; i < 8; ++i) {
    // Request i asks for bytes i * 65536 to i * 65536 + 65535, both ends included; for i = 7 that
    // is 458752-524287, which fills its buffer exactly.
    async.GetObjectAsync(
        {"media", "clip.mxf", "bytes=" + std::to_string(i * 65536) + "-" + std::to_string(i * 65536 + 65535)},
        bufs[i].data(), bufs[i].size(), [&](const s3api::GetObjectOutcome& o) {
          std::lock_guard<std::mutex> lock(mu);
          ok += o.ok() && o.result().bytes_received == 65536;
          // ADD_FAILURE records the error and goes on. An assertion that returned here would skip
          // the count below, and the wait would run into its time limit.
          if (!o.ok()) ADD_FAILURE() << o.error().exception_name << " " << o.error().message;
          ++done;
          cv.notify_all();
        });
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return done == 8; }));
  }
  EXPECT_EQ(ok, 8);
  // Never more connections than the client may hold.
  EXPECT_LE(async.state()->connections_opened.load(), 2u);
  EXPECT_EQ(bufs[7].substr(0, 10), std::string(10, 'q'));
  s3api::Shutdown();
}

TEST_F(S3Nginx, UntrustedOrWrongHostCertificatesAreRefused) {
  for (qvtest::TlsCert cert : {qvtest::TlsCert::kUntrusted, qvtest::TlsCert::kWrongHost}) {
    qvtest::Server nginx = qvtest::StartNginx(true, root_.string(), cert);
    s3api::Client client(ConfigFor(nginx), {});
    auto head = client.HeadObject({"media", "clip.mxf", ""});
    ASSERT_FALSE(head.ok());
    EXPECT_EQ(head.error().exception_name, "NetworkError");
    // The TLS handshake fails before any HTTP is exchanged, so there is no status.
    EXPECT_EQ(head.error().http_status, 0);
    EXPECT_FALSE(head.error().retryable);  // a refused peer is not tried again
    // The counter includes a connection whose handshake was refused; a second attempt would have
    // made it 2.
    EXPECT_EQ(client.state()->connections_opened.load(), 1u);
  }
}

}  // namespace
