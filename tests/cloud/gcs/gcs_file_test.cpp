// Cloud Storage objects as files, against the JSON API test server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cloud/gcs/gcs_fixture.h"
#include "cloud/gcs/gcs_paths.h"
#include "file/checked_close.h"
#include "file/file_kind.h"
#include "qvutil.h"
#include "support/debug_capture.h"

namespace {

using gcstest::kToken;

constexpr uint64_t kChunk = 62914560;

std::string PathOf(const std::string& name, const std::string& token = kToken) {
  return "gs://bkt/" + name + "?access_token=" + token;
}

int64_t OpenRead(const std::string& path) {
  return qvOSCreateFile(path.c_str(), QV_GENERIC_READ, QV_FILE_SHARE_READ, nullptr, QV_OPEN_EXISTING, 0, 0);
}
int64_t OpenWrite(const std::string& path) {
  return qvOSCreateFile(path.c_str(), QV_GENERIC_WRITE, 0, nullptr, QV_CREATE_ALWAYS, 0, 0);
}

using gcstest::Md5Of;
using gcstest::StoredMd5;

// No request ever carries the token in its address, and every API request
// carries it as a bearer.
void ExpectTokenOnlyInHeader() {
  for (const gcstest::Logged& e : gcstest::Log()) {
    EXPECT_EQ(e.query.find("access_token"), std::string::npos) << e.method << " " << e.path << "?" << e.query;
    EXPECT_EQ(e.authorization, gcstest::Bearer().substr(15)) << e.method << " " << e.path;
  }
}

bool WriteAll(int64_t h, const std::string& data) {
  uint32_t written = 0;
  const int32_t ok = qvOSWriteFile(h, data.data(), static_cast<uint32_t>(data.size()), &written, nullptr);
  return ok == 1 && written == data.size();
}

TEST(GcsPaths, ParseTable) {
  struct Case {
    const char* path;
    int rc;
    const char* bucket;
    const char* object;
    const char* token;
  } cases[] = {
      {"gs://bucket", 0, "bucket", nullptr, nullptr},
      {"gs://bucket/", 0, "bucket", nullptr, nullptr},
      {"gs://bucket/dir/sub/name.mxf", 0, "bucket", "dir/sub/name.mxf", nullptr},
      {"https://storage.googleapis.com/b/o/p?access_token=abc.d&x=1", 0, "b", "o/p", "abc.d"},
      {"https://storage.cloud.google.com/b/o?x=1&access_token=t", 0, "b", "o", "t"},
      {"gs://b/o?xaccess_token=no&access_token=yes", 0, "b", "o", "yes"},
      {"gs://b?access_token=t", 0, "b", nullptr, "t"},
      {"gs://b/a#b", 0, "b", "a#b", nullptr},
      {"http://storage.googleapis.com/b/o", -1, "", nullptr, nullptr},
      {"https://storage.googleapis.com.evil.example/b/o", -1, "", nullptr, nullptr},
      {"GS://b/o", -1, "", nullptr, nullptr},
  };
  auto text = [](const std::optional<std::string>& s) { return s ? *s : std::string("(none)"); };
  auto want = [](const char* s) { return s == nullptr ? std::string("(none)") : std::string(s); };
  for (const Case& c : cases) {
    std::string bucket = "x";
    std::optional<std::string> object = "x";
    std::optional<std::string> token = "x";
    EXPECT_EQ(qv_cloud::GcsParseUrl(c.path, &bucket, &object, &token), c.rc) << c.path;
    EXPECT_EQ(bucket, c.bucket) << c.path;
    EXPECT_EQ(text(object), want(c.object)) << c.path;
    EXPECT_EQ(text(token), want(c.token)) << c.path;
  }
  EXPECT_TRUE(qv_cloud::GcsIsPath("gs://b/o"));
  EXPECT_FALSE(qv_cloud::GcsIsPath("GS://b/o"));
  EXPECT_TRUE(qv_cloud::GcsIsPath("GS://storage.googleapis.com/b"));
  EXPECT_TRUE(qv_cloud::GcsIsPath("http://x/storage.cloud.google.com"));
  EXPECT_FALSE(qv_cloud::GcsIsPath(nullptr));
}

// A path of the kind that names no object (none of the forms, no object, a
// bucket that is not one path segment, a name with a NUL) fails the open
// before any request goes out.
TEST(GcsFile, UnparsablePathsSendNothing) {
  gcstest::Reset();
  for (const std::string path : {"gs://bkt", "gs://bkt/?access_token=t", "http://storage.googleapis.com/bkt/o",
                                 "gs:///o", "gs://b%2F..%2Fx/o", "https://storage.googleapis.com/bkt/%00"}) {
    EXPECT_EQ(OpenRead(path), -1) << path;
    EXPECT_EQ(qvOSGetLastError(), 123u) << path;
    EXPECT_EQ(OpenWrite(path), -1) << path;
  }
  EXPECT_TRUE(gcstest::Log().empty());
  // A token that would end its header line is refused too, and the report
  // does not show it.
  qvtest::DebugCapture capture;
  EXPECT_EQ(OpenRead("gs://bkt/o?access_token=a%0D%0AX-Evil:%201"), -1);
  EXPECT_EQ(qvOSGetLastError(), 87u);
  EXPECT_NE(capture.text().find("access_token=<redacted>"), std::string::npos) << capture.text();
  EXPECT_EQ(capture.text().find("X-Evil"), std::string::npos) << capture.text();
  EXPECT_TRUE(gcstest::Log().empty());
}

TEST(GcsFile, OpenReadsTheSizeAsStringOrNumber) {
  for (const bool as_number : {false, true}) {
    gcstest::Reset();
    if (as_number) gcstest::Faults(R"({"size_as_number": true})");
    gcstest::PutObject("bkt", "clip.mxf", gcstest::Pattern(123457));
    const int64_t h = OpenRead(PathOf("clip.mxf"));
    ASSERT_NE(h, -1) << as_number;
    uint64_t size = 0;
    EXPECT_EQ(qvOSGetFileSizeEx(h, &size), 1);
    EXPECT_EQ(size, 123457u) << as_number;
    EXPECT_EQ(qvOSCloseFile(h), 1);
  }
  ExpectTokenOnlyInHeader();
}

TEST(GcsFile, FailedMetadataFailsTheOpen) {
  gcstest::Reset();
  gcstest::PutObject("bkt", "here", "x");
  struct Case {
    std::string path;
    uint32_t error;
    const char* report;
  } cases[] = {{PathOf("missing"), 2, "GCS metadata request returned HTTP 404"},
               {PathOf("here", "wrong"), 5, "GCS metadata request returned HTTP 401"},
               {"gs://bkt/here", 5, "GCS metadata request returned HTTP 401"}};
  for (const Case& c : cases) {
    qvtest::DebugCapture capture;
    EXPECT_EQ(OpenRead(c.path), -1) << c.path;
    EXPECT_EQ(qvOSGetLastError(), c.error) << c.path;
    EXPECT_NE(capture.text().find(c.report), std::string::npos) << capture.text();
  }
}

TEST(GcsFile, RangedReadsServeOnlyTheRange) {
  gcstest::Reset();
  const std::string data = gcstest::Pattern(1000003);
  gcstest::PutObject("bkt", "r", data);
  const int64_t h = OpenRead(PathOf("r"));
  ASSERT_NE(h, -1);
  struct Case {
    int64_t at;
    uint32_t count;
    uint32_t expect;
  } cases[] = {{0, 1000, 1000}, {999990, 100, 13}, {500000, 65536, 65536}, {1000003, 10, 0}, {0, 2000000, 1000003}};
  std::vector<char> buffer(2000000);
  for (const Case& c : cases) {
    ASSERT_EQ(qvOSSeek(h, c.at), c.at);
    uint32_t got = 7;
    EXPECT_EQ(qvOSReadFile(h, buffer.data(), c.count, &got, nullptr), 1) << c.at;
    ASSERT_EQ(got, c.expect) << c.at;
    EXPECT_EQ(std::memcmp(buffer.data(), data.data() + c.at, got), 0) << c.at;
    EXPECT_EQ(qvOSTell(h), c.at + c.expect);
  }
  std::vector<std::string> ranges;
  for (const gcstest::Logged& e : gcstest::Log())
    if (e.query == "alt=media") ranges.push_back(e.range);
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-999", "bytes=999990-1000002", "bytes=500000-565535",
                                              "bytes=0-1000002"}));
  // An error answer is no data: the object is gone now.
  gcstest::Reset();
  ASSERT_EQ(qvOSSeek(h, 0), 0);
  uint32_t got = 7;
  EXPECT_EQ(qvOSReadFile(h, buffer.data(), 100, &got, nullptr), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(qvOSGetLastError(), 2u);
  EXPECT_EQ(qvOSCloseFile(h), 1);
  ExpectTokenOnlyInHeader();

  // A byte range of the path reads through the same requests.
  gcstest::PutObject("bkt", "r", data);
  const int64_t ranged =
      OpenRead("gs://bkt/r?access_token=" + std::string(kToken) + "&qvosfileoffset=100&qvosfilelength=50");
  ASSERT_NE(ranged, -1);
  uint32_t n = 0;
  EXPECT_EQ(qvOSReadFile(ranged, buffer.data(), 1000, &n, nullptr), 1);
  EXPECT_EQ(n, 50u);
  EXPECT_EQ(std::memcmp(buffer.data(), data.data() + 100, 50), 0);
  EXPECT_EQ(qvOSCloseFile(ranged), 1);
}

// 130 MiB in one write: two full chunks with an open total, then the rest
// with the total at close; the stored object is the bytes written. The
// name holds characters that could cut or add a query parameter ("?"
// cannot be in a path: it starts the path's own query).
TEST(GcsFile, WriteOf130MiBSendsExactChunks) {
  gcstest::Reset();
  const std::string data = gcstest::Pattern(130u << 20);
  const int64_t h = OpenWrite(PathOf("dir/a&b#c d+f.bin"));
  ASSERT_NE(h, -1);
  EXPECT_TRUE(WriteAll(h, data));
  EXPECT_EQ(qvOSTell(h), static_cast<int64_t>(data.size()));
  EXPECT_EQ(gcstest::PutRanges(), (std::vector<std::string>{"bytes 0-62914559/*", "bytes 62914560-125829119/*"}));
  EXPECT_EQ(qv_file::CloseFileChecked(h), 1);
  EXPECT_EQ(gcstest::PutRanges(), (std::vector<std::string>{"bytes 0-62914559/*", "bytes 62914560-125829119/*",
                                                            "bytes 125829120-136314879/136314880"}));
  const std::vector<gcstest::Logged> log = gcstest::Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].query, "uploadType=resumable&name=dir%2Fa%26b%23c%20d%2Bf.bin");
  EXPECT_EQ(StoredMd5("dir%2Fa%26b%23c%20d%2Bf.bin"), Md5Of(data));
  ExpectTokenOnlyInHeader();
}

// Lengths the chunk size divides, the empty object included, are completed
// with the total.
TEST(GcsFile, WholeChunksAndTheEmptyObjectAreCompleted) {
  struct Case {
    uint64_t length;
    std::vector<std::string> ranges;
  } cases[] = {{0, {"bytes */0"}},
               {kChunk, {"bytes 0-62914559/62914560"}},
               {2 * kChunk, {"bytes 0-62914559/*", "bytes 62914560-125829119/125829120"}}};
  for (const Case& c : cases) {
    gcstest::Reset();
    const std::string data = gcstest::Pattern(c.length, 3);
    const int64_t h = OpenWrite(PathOf("whole"));
    ASSERT_NE(h, -1);
    if (c.length > 0) {
      EXPECT_TRUE(WriteAll(h, data));
    }
    EXPECT_EQ(qv_file::CloseFileChecked(h), 1) << c.length;
    EXPECT_EQ(gcstest::PutRanges(), c.ranges) << c.length;
    EXPECT_EQ(StoredMd5("whole"), Md5Of(data)) << c.length;
  }
}

// A chunk the service fails is sent again by the next write, after asking
// the session what it holds; no byte is sent twice.
TEST(GcsFile, FailedChunkIsRetriedWithoutDuplication) {
  gcstest::Reset();
  gcstest::Faults(R"({"chunk_status": [1, 503]})");
  const std::string data = gcstest::Pattern(kChunk + (1u << 20), 5);
  const int64_t h = OpenWrite(PathOf("retry"));
  ASSERT_NE(h, -1);
  const std::string head = data.substr(0, kChunk);
  const std::string tail = data.substr(kChunk);
  EXPECT_TRUE(WriteAll(h, head));
  uint32_t written = 9;
  EXPECT_EQ(qvOSWriteFile(h, tail.data(), static_cast<uint32_t>(tail.size()), &written, nullptr), 0);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(qvOSGetLastError(), 59u);
  EXPECT_TRUE(WriteAll(h, tail));  // the same call again
  EXPECT_EQ(qv_file::CloseFileChecked(h), 1);
  EXPECT_EQ(gcstest::PutRanges(), (std::vector<std::string>{"bytes 0-62914559/*", "bytes */*", "bytes 0-62914559/*",
                                                            "bytes 62914560-63963135/63963136"}));
  EXPECT_EQ(StoredMd5("retry"), Md5Of(data));
}

// A 308 that shows fewer bytes stored than were sent: the rest goes again,
// from the end the session reports.
TEST(GcsFile, ShortAcceptanceResendsFromTheStoredEnd) {
  gcstest::Reset();
  gcstest::Faults(R"({"short_308": 1})");
  const std::string data = gcstest::Pattern(130u << 20, 7);
  const int64_t h = OpenWrite(PathOf("short"));
  ASSERT_NE(h, -1);
  EXPECT_TRUE(WriteAll(h, data));
  EXPECT_EQ(qv_file::CloseFileChecked(h), 1);
  EXPECT_EQ(gcstest::PutRanges(), (std::vector<std::string>{"bytes 0-62914559/*", "bytes 31457280-94371839/*",
                                                            "bytes 94371840-136314879/136314880"}));
  EXPECT_EQ(StoredMd5("short"), Md5Of(data));
}

// A writer that gets no upload session could store nothing: a refused
// token, a missing bucket or an unusable answer fails the open with a last
// error a host can act on, and nothing is sent or stored.
TEST(GcsFile, AWriterWithoutASessionFailsTheOpen) {
  const struct {
    const char* fault;
    std::string token;
    uint32_t last_error;
  } cases[] = {
      {R"({"no_location": true})", kToken, 59},
      {R"({"start_status": 403})", kToken, 5},
      {R"({"start_status": 404})", kToken, 3},
      {"{}", "ya29.refused-token", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + c.token);
    gcstest::Reset();
    gcstest::Faults(c.fault);
    qvOSSetLastError(0);
    EXPECT_EQ(OpenWrite(PathOf("nosession", c.token)), -1);
    EXPECT_EQ(qvOSGetLastError(), c.last_error);
    EXPECT_EQ(gcstest::PutRanges(), std::vector<std::string>{});
    EXPECT_EQ(StoredMd5("nosession"), "status 404");
  }
}

// An intermediate chunk answered 200 means the session completed the
// object early: a protocol error, not acceptance. A failed final chunk
// fails the close with the last error.
TEST(GcsFile, EarlyCompletionAndFailedFinalChunkFailTheUpload) {
  gcstest::Reset();
  gcstest::Faults(R"({"complete_on": 2})");
  const std::string data = gcstest::Pattern(130u << 20, 9);
  int64_t h = OpenWrite(PathOf("early"));
  ASSERT_NE(h, -1);
  uint32_t written = 0;
  EXPECT_EQ(qvOSWriteFile(h, data.data(), static_cast<uint32_t>(data.size()), &written, nullptr), 0);
  // The first chunk went out; the second, counted in the buffer, was refused.
  EXPECT_EQ(written, 2 * kChunk);
  EXPECT_EQ(qvOSWriteFile(h, "x", 1, &written, nullptr), 0);
  EXPECT_EQ(qv_file::CloseFileChecked(h), 0);
  EXPECT_EQ(gcstest::PutRanges().size(), 2u);

  gcstest::Reset();
  gcstest::Faults(R"({"chunk_status": [1, 500]})");
  h = OpenWrite(PathOf("final"));
  ASSERT_NE(h, -1);
  EXPECT_TRUE(WriteAll(h, "some bytes"));
  qvOSSetLastError(0);
  qvtest::DebugCapture capture;
  EXPECT_EQ(qv_file::CloseFileChecked(h), 0);
  EXPECT_EQ(qvOSGetLastError(), 59u);
  EXPECT_NE(capture.text().find("GCS final upload returned HTTP 500"), std::string::npos) << capture.text();
  EXPECT_EQ(StoredMd5("final"), "status 404");
  // qvOSCloseFile answers what the release reports, with its last error.
  gcstest::Faults(R"({"chunk_status": [2, 500]})");
  h = OpenWrite(PathOf("final"));
  ASSERT_NE(h, -1);
  EXPECT_TRUE(WriteAll(h, "x"));
  qvOSSetLastError(0);
  EXPECT_EQ(qvOSCloseFile(h), 0);
  EXPECT_EQ(qvOSGetLastError(), 59u);
  EXPECT_EQ(StoredMd5("final"), "status 404");
}

TEST(GcsFile, WritesOnlyAppend) {
  gcstest::Reset();
  const int64_t h = OpenWrite(PathOf("append"));
  ASSERT_NE(h, -1);
  EXPECT_TRUE(WriteAll(h, "0123456789"));
  ASSERT_EQ(qvOSSeek(h, 4), 4);
  uint32_t written = 9;
  EXPECT_EQ(qvOSWriteFile(h, "zz", 2, &written, nullptr), 0);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(qvOSGetLastError(), 87u);
  ASSERT_EQ(qvOSSeek(h, 10), 10);
  EXPECT_TRUE(WriteAll(h, "ab"));
  EXPECT_EQ(qv_file::CloseFileChecked(h), 1);
  EXPECT_EQ(StoredMd5("append"), Md5Of("0123456789ab"));
}

}  // namespace

namespace {

// The file layer's path queries reach the kind: existence and size by
// opening, and the library never deletes an object.
TEST(GcsFile, PathQueriesAskTheService) {
  gcstest::Reset();
  gcstest::PutObject("bkt", "q.bin", std::string(4321, 'q'));
  EXPECT_EQ(qv_file::KindForPath(PathOf("q.bin").c_str()).code, FILE_KIND_GCS);
  EXPECT_TRUE(qvOSFileExists(PathOf("q.bin").c_str()));
  EXPECT_FALSE(qvOSFileExists(PathOf("none.bin").c_str()));
  EXPECT_EQ(qvOSGetFileSizeName(PathOf("q.bin").c_str()), 4321u);
  EXPECT_EQ(qvOSDeleteFile(PathOf("q.bin").c_str()), -1);
  EXPECT_TRUE(qvOSFileExists(PathOf("q.bin").c_str()));
}

}  // namespace
