// The S3 file kind against moto on loopback (HTTPS with the test CA), with
// the fault server in front where a fault is needed. Objects are checked
// with boto3: sizes, MD5, no pending multipart upload, no segment object.
#include "cloud/s3/s3_file.h"

#include <gtest/gtest.h>
#include <mbedtls/md5.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cloud/s3/api/s3_test_support.h"
#include "file/checked_close.h"
#include "file/handle_cache.h"
#include "platform/last_error.h"
#include "qvutil.h"
#include "servers/harness.h"

namespace {

constexpr uint64_t kSeg = qv_cloud::kS3SegmentSize;
constexpr uint32_t kRW = QV_GENERIC_READ | QV_GENERIC_WRITE;

std::string Md5Hex(const std::vector<uint8_t>& data) {
  unsigned char out[16];
  mbedtls_md5_ret(data.data(), data.size(), out);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", out[i]);
  return hex;
}

// Bytes that differ from block to block, so that a part in the wrong
// place changes the MD5.
std::vector<uint8_t> Pattern(uint64_t n, uint32_t seed = 1) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (uint64_t i = 0; i < n; i += 4) {
    x = x * 1664525u + 1013904223u;
    for (uint64_t k = 0; k < 4 && i + k < n; ++k) v[i + k] = static_cast<uint8_t>(x >> (8 * k));
  }
  return v;
}

class S3File : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    moto_ = new qvtest::Server(qvtest::StartMoto(true, {{"MOTO_S3_DEFAULT_MAX_KEYS", "1"}}));
  }
  static void TearDownTestSuite() {
    delete moto_;
    moto_ = nullptr;
  }
  void SetUp() override {
    qvtest::MotoReset(*moto_);
    s3test::CreateBucket(*moto_, "media");
  }
  // Read records wait idle in the handle cache for a later open; each test
  // gives them back while its servers still run.
  void TearDown() override { qv_file::ReleaseIdleCachedRecordsForTest(); }

  static std::string PathOn(const qvtest::Server& s, const std::string& key) {
    return "s3://AKIDTEST:testsecret@localhost:" + std::to_string(s.port()) + "/media/" + key;
  }
  static std::string Path(const std::string& key) { return PathOn(*moto_, key); }

  // sizes, MD5 and leftovers of the bucket as boto3 sees them:
  // "<size> <md5>|uploads=<n>|objects=<n>" for the key.
  static std::string Check(const std::string& key) {
    return s3test::Boto3(*moto_,
                         "key = sys.argv[2]\n"
                         "try:\n"
                         "  body = s3.get_object(Bucket='media', Key=key)['Body'].read()\n"
                         "  head = '%d %s' % (len(body), hashlib.md5(body).hexdigest())\n"
                         "except s3.exceptions.NoSuchKey:\n"
                         "  head = 'missing'\n"
                         "ups = s3.list_multipart_uploads(Bucket='media').get('Uploads', [])\n"
                         "objs = s3.list_objects_v2(Bucket='media', MaxKeys=1000).get('KeyCount', 0)\n"
                         "print('%s|uploads=%d|objects=%d' % (head, len(ups), objs), end='')\n",
                         {key});
  }
  static std::string Expect(const std::vector<uint8_t>& data, int objects = 1) {
    return std::to_string(data.size()) + " " + Md5Hex(data) + "|uploads=0|objects=" + std::to_string(objects);
  }

  static void Put(const std::string& key, const std::vector<uint8_t>& data) {
    s3api::Client client(s3test::ConfigFor(*moto_), s3test::TestCredentials());
    auto put = client.PutObject(
        {.bucket = "media", .key = key, .content_type = "", .body = data.data(), .body_length = data.size()});
    ASSERT_TRUE(put.ok()) << put.error().message;
  }

  // Writes data in pieces of at most `piece` bytes.
  static void WriteAll(int64_t h, const uint8_t* data, uint64_t n, uint32_t piece = 8 << 20) {
    for (uint64_t at = 0; at < n;) {
      const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(piece, n - at));
      uint32_t done = 0;
      ASSERT_EQ(qvOSWriteFile(h, data + at, count, &done, nullptr), static_cast<int32_t>(count));
      ASSERT_EQ(done, count);
      at += count;
    }
  }

  static qvtest::Server* moto_;
};

qvtest::Server* S3File::moto_ = nullptr;

TEST_F(S3File, QueriesReadAndDelete) {
  const std::vector<uint8_t> data = Pattern(100000);
  Put("clips/a.mov", data);
  Put("clips/empty/", {});
  Put("clips/zero.bin", {});

  EXPECT_TRUE(qvOSFileExists(Path("clips/a.mov").c_str()));
  EXPECT_FALSE(qvOSFileExists(Path("clips/none.mov").c_str()));
  const struct {
    std::string key;
    uint32_t attributes;
  } cases[] = {{"clips/a.mov", 128}, {"clips/zero.bin", 16}, {"clips/empty/", 16}, {"clips/none.mov", 0xFFFFFFFFu}};
  for (const auto& c : cases) EXPECT_EQ(qvOSGetFileAttributes(Path(c.key).c_str()), c.attributes) << c.key;
  EXPECT_EQ(qvOSGetFileSizeName(Path("clips/a.mov").c_str()), data.size());

  // Reads: a ranged piece from the middle, then the rest to the end.
  int64_t h = qvOSCreateFile(Path("clips/a.mov").c_str(), QV_GENERIC_READ, 3, nullptr, QV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, -1);
  std::vector<uint8_t> got(data.size() + 10);
  uint32_t n = 0;
  ASSERT_EQ(qvOSSeek(h, 1000), 1000);
  ASSERT_EQ(qvOSReadFile(h, got.data(), 500, &n, nullptr), 1);
  ASSERT_EQ(n, 500u);
  EXPECT_EQ(std::memcmp(got.data(), data.data() + 1000, 500), 0);
  ASSERT_EQ(qvOSReadFile(h, got.data(), static_cast<uint32_t>(got.size()), &n, nullptr), 1);
  EXPECT_EQ(n, data.size() - 1500);
  ASSERT_EQ(qvOSReadFile(h, got.data(), 10, &n, nullptr), 1);
  EXPECT_EQ(n, 0u);
  qvOSCloseFile(h);

  EXPECT_NE(qvOSDeleteFile(Path("clips/a.mov").c_str()), 0);
  EXPECT_FALSE(qvOSFileExists(Path("clips/a.mov").c_str()));

  // A key beyond the service's 1024 bytes is refused, never cut.
  const std::string long_key = Path(std::string(1025, 'k'));
  plat::SetLastError(0);
  EXPECT_EQ(qvOSDeleteFile(long_key.c_str()), 0);
  EXPECT_EQ(plat::GetLastError(), 206u);
  EXPECT_EQ(qvOSCreateFile(long_key.c_str(), QV_GENERIC_WRITE, 0, nullptr, QV_CREATE_ALWAYS, 0, 0), -1);
  EXPECT_EQ(plat::GetLastError(), 206u);
}

TEST_F(S3File, LineAndWholeFileHelpers) {
  const std::string text = "first line\r\nsecond\nthird";
  ASSERT_EQ(qvOSSaveBuffer(Path("notes.txt").c_str(), text.data(), static_cast<uint32_t>(text.size())), text.size());
  char buf[64];
  uint32_t size = sizeof buf;
  ASSERT_EQ(qvOSLoadBuffer(Path("notes.txt").c_str(), buf, &size), text.size());
  EXPECT_EQ(std::string(buf, size), text);
  EXPECT_EQ(qvOSGetFileSizeName(Path("notes.txt").c_str()), text.size());

  int64_t h = qvOSCreateFile(Path("notes.txt").c_str(), QV_GENERIC_READ, 3, nullptr, QV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, -1);
  std::vector<std::string> lines;
  while (qvOSfgets(buf, sizeof buf, h) != nullptr) lines.emplace_back(buf);
  qvOSCloseFile(h);
  EXPECT_EQ(lines, (std::vector<std::string>{"first line", "second", "third"}));

  // A key whose characters need encoding in the copy source.
  const std::string key = "a dir/out+1 \xc3\xa9%.txt";
  h = qvOSCreateFile(Path(key).c_str(), QV_GENERIC_WRITE, 0, nullptr, QV_CREATE_ALWAYS, 0, 0);
  ASSERT_NE(h, -1);
  EXPECT_EQ(qvOSfprintf(h, "%s=%d\n", "n", 42), 5);
  EXPECT_EQ(qvOSfputs("end\n", h), 1);
  EXPECT_EQ(qv_file::CloseFileChecked(h), 1);
  const std::string want = "n=42\nend\n";
  EXPECT_EQ(Check(key), Expect(std::vector<uint8_t>(want.begin(), want.end()), 2));
}

TEST_F(S3File, Dispositions) {
  Put("there.bin", Pattern(10));
  plat::SetLastError(0);
  EXPECT_EQ(qvOSCreateFile(Path("there.bin").c_str(), kRW, 0, nullptr, QV_CREATE_NEW, 0, 0), -1);
  EXPECT_EQ(plat::GetLastError(), 80u);
  EXPECT_EQ(qvOSCreateFile(Path("none.bin").c_str(), QV_GENERIC_READ, 3, nullptr, QV_OPEN_EXISTING, 0, 0), -1);
  EXPECT_EQ(plat::GetLastError(), 2u);

  // Created and closed without a write: an empty object, nothing pending.
  for (uint32_t d : {QV_CREATE_NEW, QV_CREATE_ALWAYS, QV_OPEN_ALWAYS}) {
    const std::string key = "new" + std::to_string(d) + ".bin";
    int64_t h = qvOSCreateFile(Path(key).c_str(), QV_GENERIC_WRITE, 0, nullptr, d, 0, 0);
    ASSERT_NE(h, -1) << d;
    EXPECT_EQ(qv_file::CloseFileChecked(h), 1);
    EXPECT_EQ(Check(key).substr(0, 36), "0 d41d8cd98f00b204e9800998ecf8427e|u") << d;
  }
  // A read record waits in the handle cache: its release must not replace
  // the object.
  int64_t h = qvOSCreateFile(Path("there.bin").c_str(), QV_GENERIC_READ, 3, nullptr, QV_CREATE_ALWAYS, 0, 0);
  ASSERT_NE(h, -1);
  qvOSCloseFile(h);
  qv_file::ReleaseIdleCachedRecordsForTest();
  EXPECT_EQ(Check("there.bin"), Expect(Pattern(10), 4));
}

// OPEN_ALWAYS must not take a refusal or a server failure for a new, empty
// object: a write would replace what is there.
TEST_F(S3File, OnlyMissingMeansNew) {
  Put("kept.bin", Pattern(1000));
  qvtest::Server fault = qvtest::StartFaultServer(true, moto_->base_url());
  for (int status : {403, 500}) {
    qvtest::FaultScript(fault, R"([{"method": "HEAD", "action": {"status": )" + std::to_string(status) + "}}]");
    EXPECT_EQ(qvOSCreateFile(PathOn(fault, "kept.bin").c_str(), kRW, 0, nullptr, QV_OPEN_ALWAYS, 0, 0), -1) << status;
  }
  EXPECT_EQ(Check("kept.bin"), Expect(Pattern(1000)));
}

// A writer the service will not take never looks stored: a missing bucket,
// or a proxy in front of the service that refuses every write. The open
// fails with a last error a host can act on, whatever the disposition, and
// nothing is left on the service.
TEST_F(S3File, RefusedWriterFailsAtTheOpen) {
  qvtest::Server fault = qvtest::StartFaultServer(true, moto_->base_url());
  qvtest::FaultScript(fault, R"([
      {"method": "PUT", "action": {"status": 403,
          "body": "<Error><Code>AccessDenied</Code><Message>injected</Message></Error>"}},
      {"method": "POST", "action": {"status": 403,
          "body": "<Error><Code>AccessDenied</Code><Message>injected</Message></Error>"}}])");
  const std::vector<uint8_t> data = Pattern(1 << 20, 23);
  const struct {
    const char* name;
    std::string path;
    uint32_t last_error;
  } cases[] = {
      {"missing bucket", "s3://AKIDTEST:testsecret@localhost:" + std::to_string(moto_->port()) + "/nobucket/clip.bin",
       3},
      {"writes refused", PathOn(fault, "clip.bin"), 5},
  };
  for (const auto& c : cases) {
    for (uint32_t d : {QV_CREATE_NEW, QV_CREATE_ALWAYS, QV_OPEN_ALWAYS, QV_TRUNCATE_EXISTING}) {
      SCOPED_TRACE(std::string(c.name) + ", disposition " + std::to_string(d));
      plat::SetLastError(0);
      const int64_t h = qvOSCreateFile(c.path.c_str(), QV_GENERIC_WRITE, 0, nullptr, d, 0, 0);
      uint32_t error = plat::GetLastError();
      bool stored = h != -1;
      if (h != -1) {
        uint32_t done = 0;
        stored = qvOSWriteFile(h, data.data(), static_cast<uint32_t>(data.size()), &done, nullptr) ==
                 static_cast<int32_t>(data.size());
        stored = qvOSCloseFile(h) == 1 && stored;
        error = plat::GetLastError();
      }
      EXPECT_FALSE(stored);
      EXPECT_EQ(h, -1);
      EXPECT_EQ(error, c.last_error);
    }
  }
  EXPECT_EQ(Check("clip.bin"), "missing|uploads=0|objects=0");
  EXPECT_EQ(s3test::Boto3(*moto_,
                          "try:\n"
                          "  s3.head_bucket(Bucket='nobucket')\n"
                          "  print('there', end='')\n"
                          "except s3.exceptions.ClientError as e:\n"
                          "  print(e.response['Error']['Code'], end='')\n"),
            "404");
}

// A close that cannot store the object answers 0 from qvOSCloseFile with
// the last error, and the upload the open started is not left pending.
TEST_F(S3File, FailedCloseAnswersZero) {
  qvtest::Server fault = qvtest::StartFaultServer(true, moto_->base_url());
  const std::vector<uint8_t> data = Pattern(1 << 20, 29);
  const int64_t h =
      qvOSCreateFile(PathOn(fault, "late.bin").c_str(), QV_GENERIC_WRITE, 0, nullptr, QV_CREATE_ALWAYS, 0, 0);
  ASSERT_NE(h, -1);
  WriteAll(h, data.data(), data.size());
  qvtest::FaultScript(fault, R"([{"method": "PUT", "action": {"status": 403,
      "body": "<Error><Code>AccessDenied</Code><Message>injected</Message></Error>"}}])");
  plat::SetLastError(0);
  EXPECT_EQ(qvOSCloseFile(h), 0);
  EXPECT_EQ(plat::GetLastError(), 29u);
  EXPECT_EQ(Check("late.bin"), "missing|uploads=0|objects=0");
}

// A read record the handle cache hands out again learns the storage class
// anew: the object was rewritten in another class between the two opens.
TEST_F(S3File, ReusedReadRecordAsksForTheStorageClassAgain) {
  const struct {
    const char* key;
    const char* before;
    const char* after;
  } cases[] = {{"to-archive.bin", "STANDARD", "GLACIER"}, {"from-archive.bin", "GLACIER", "STANDARD"}};
  auto put = [](const std::string& key, const std::string& storage_class) {
    s3test::Boto3(*moto_, "s3.put_object(Bucket='media', Key=sys.argv[2], Body=b'x' * 100, StorageClass=sys.argv[3])\n",
                  {key, storage_class});
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string path = Path(c.key);
    put(c.key, c.before);
    const int64_t first = qvOSCreateFile(path.c_str(), QV_GENERIC_READ, 3, nullptr, QV_OPEN_EXISTING, 0, 0);
    ASSERT_NE(first, -1);
    EXPECT_EQ(qvOSIsGlacierHandle(first), std::string(c.before) == "GLACIER" ? 1 : 0);
    qvOSCloseFile(first);
    put(c.key, c.after);
    const int64_t again = qvOSCreateFile(path.c_str(), QV_GENERIC_READ, 3, nullptr, QV_OPEN_EXISTING, 0, 0);
    ASSERT_EQ(again, first);
    const int32_t archived = std::string(c.after) == "GLACIER" ? 1 : 0;
    EXPECT_EQ(qvOSIsGlacierHandle(again), archived);
    // Not restored: an archived object has no readable copy yet.
    EXPECT_EQ(qv_cloud::S3Of(qv_file::RecordOf(again))->glacier_restored, archived == 0);
    qvOSCloseFile(again);
  }
}

TEST_F(S3File, ExactlyOneSegment) {
  const std::vector<uint8_t> data = Pattern(kSeg, 3);
  int64_t h = qvOSCreateFile(Path("one.mxf").c_str(), QV_GENERIC_WRITE, 0, nullptr, QV_CREATE_ALWAYS, 0, 0);
  ASSERT_NE(h, -1);
  WriteAll(h, data.data(), data.size());
  // The full segment is stored during the write, as segment 1.
  const qv_cloud::S3Object& o = *qv_cloud::S3Of(qv_file::RecordOf(h));
  EXPECT_EQ(o.stored.size(), 1u);
  EXPECT_FALSE(o.dirty);
  EXPECT_EQ(qv_file::CloseFileChecked(h), 1);
  EXPECT_EQ(Check("one.mxf"), Expect(data));
}

// Three parts, composed on a service that lists one key per page; then a
// 10-byte change at offset 100 in the same record.
TEST_F(S3File, ThreePartsAndARewrite) {
  std::vector<uint8_t> data = Pattern(150ull << 20, 5);
  int64_t h = qvOSCreateFile(Path("big/clip.mov").c_str(), kRW, 0, nullptr, QV_CREATE_ALWAYS, 0, 0);
  ASSERT_NE(h, -1);
  WriteAll(h, data.data(), data.size(), 7 << 20);
  ASSERT_EQ(qvOSSeek(h, 100), 100);
  const uint8_t ten[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  WriteAll(h, ten, sizeof ten);
  std::memcpy(data.data() + 100, ten, sizeof ten);
  const std::string folder = qv_cloud::S3Of(qv_file::RecordOf(h))->segment_folder;
  EXPECT_EQ(folder.rfind("big/clip.mov_", 0), 0u) << folder;
  EXPECT_EQ(qv_file::CloseFileChecked(h), 1);
  EXPECT_EQ(Check("big/clip.mov"), Expect(data));
  const std::string etag = s3test::Boto3(
      *moto_, "print(s3.head_object(Bucket='media', Key='big/clip.mov')['ETag'].strip('\"').split('-')[-1], end='')\n");
  EXPECT_EQ(etag, "3");
}

// Writes into an object that is there keep its other bytes: inside a
// segment, across the end, and in an untouched later segment.
TEST_F(S3File, WriteIntoExistingObject) {
  std::vector<uint8_t> data = Pattern(kSeg + (3 << 20), 7);
  Put("old.bin", data);
  int64_t h = qvOSCreateFile(Path("old.bin").c_str(), kRW, 0, nullptr, QV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, -1);
  const std::vector<uint8_t> patch = Pattern(1000, 9);
  ASSERT_EQ(qvOSSeek(h, 4096), 4096);
  WriteAll(h, patch.data(), patch.size());
  std::memcpy(data.data() + 4096, patch.data(), patch.size());
  // The handle reads what it wrote, over the object's own bytes, also
  // across the segment boundary.
  for (uint64_t at : {uint64_t{4000}, kSeg - 1000}) {
    std::vector<uint8_t> back(2000);
    uint32_t n = 0;
    ASSERT_EQ(qvOSSeek(h, static_cast<int64_t>(at)), static_cast<int64_t>(at));
    ASSERT_EQ(qvOSReadFile(h, back.data(), 2000, &n, nullptr), 1);
    ASSERT_EQ(n, 2000u);
    EXPECT_EQ(std::memcmp(back.data(), data.data() + at, 2000), 0) << at;
  }
  EXPECT_EQ(qv_file::CloseFileChecked(h), 1);
  EXPECT_EQ(Check("old.bin"), Expect(data));

  // Small object, appended past its end through OPEN_ALWAYS.
  std::vector<uint8_t> small = Pattern(300, 11);
  Put("small.bin", small);
  h = qvOSCreateFile(Path("small.bin").c_str(), kRW, 0, nullptr, QV_OPEN_ALWAYS, 0, 0);
  ASSERT_NE(h, -1);
  ASSERT_EQ(qvOSSeekEnd(h), 300);
  WriteAll(h, patch.data(), 50);
  small.insert(small.end(), patch.begin(), patch.begin() + 50);
  EXPECT_EQ(qv_file::CloseFileChecked(h), 1);
  EXPECT_EQ(Check("small.bin"), Expect(small, 2));
}

// A failed part copy: no object, the upload aborted, the segments kept,
// and the close says so.
TEST_F(S3File, PartCopyFailureKeepsSegments) {
  qvtest::Server fault = qvtest::StartFaultServer(true, moto_->base_url());
  qvtest::FaultScript(fault, R"([{"method": "PUT", "query_regex": "partNumber=2", "action": {"status": 400,
      "body": "<Error><Code>InvalidRequest</Code><Message>injected</Message></Error>"}}])");
  const std::vector<uint8_t> data = Pattern(kSeg + 5000, 13);
  int64_t h = qvOSCreateFile(PathOn(fault, "fail.bin").c_str(), QV_GENERIC_WRITE, 0, nullptr, QV_CREATE_ALWAYS, 0, 0);
  ASSERT_NE(h, -1);
  WriteAll(h, data.data(), data.size());
  plat::SetLastError(0);
  EXPECT_EQ(qv_file::CloseFileChecked(h), 0);
  EXPECT_EQ(plat::GetLastError(), 29u);
  EXPECT_EQ(Check("fail.bin"), "missing|uploads=0|objects=2");
}

// More parts than the service takes: refused before any upload starts.
TEST_F(S3File, PartLimitIsCheckedFirst) {
  int64_t h = qvOSCreateFile(Path("huge.bin").c_str(), QV_GENERIC_WRITE, 0, nullptr, QV_CREATE_ALWAYS, 0, 0);
  ASSERT_NE(h, -1);
  WriteAll(h, reinterpret_cast<const uint8_t*>("x"), 1);
  qv_file::RecordOf(h)->size = (qv_cloud::kS3MaxParts + 1) * kSeg;
  EXPECT_EQ(qv_file::CloseFileChecked(h), 0);
  EXPECT_EQ(Check("huge.bin"), "missing|uploads=0|objects=1");
}

// A failed segment store answers 0 and keeps the data: once the service
// takes requests again, the same bytes reach the object.
TEST_F(S3File, FailedSegmentStoreKeepsData) {
  qvtest::Server fault = qvtest::StartFaultServer(true, moto_->base_url());
  const std::vector<uint8_t> data = Pattern(kSeg + 100, 17);
  int64_t h = qvOSCreateFile(PathOn(fault, "retry.bin").c_str(), QV_GENERIC_WRITE, 0, nullptr, QV_CREATE_ALWAYS, 0, 0);
  ASSERT_NE(h, -1);
  qvtest::FaultScript(fault, R"([{"method": "PUT", "times": 1, "action": {"status": 403,
      "body": "<Error><Code>AccessDenied</Code><Message>injected</Message></Error>"}}])");
  uint32_t done = 0;
  EXPECT_EQ(qvOSWriteFile(h, data.data(), static_cast<uint32_t>(kSeg), &done, nullptr), 0);
  EXPECT_EQ(done, kSeg);  // taken into the buffer, not lost
  EXPECT_EQ(qvOSWriteFile(h, data.data() + kSeg, 100, &done, nullptr), 100);
  EXPECT_EQ(qv_file::CloseFileChecked(h), 1);
  EXPECT_EQ(Check("retry.bin"), Expect(data));
}

// A segment that cannot be read back is not overwritten with another
// segment's bytes: the write answers 0 and works once the read does.
TEST_F(S3File, FailedReadBackTakesNothing) {
  qvtest::Server fault = qvtest::StartFaultServer(true, moto_->base_url());
  std::vector<uint8_t> data = Pattern(kSeg + 100, 19);
  int64_t h = qvOSCreateFile(PathOn(fault, "back.bin").c_str(), kRW, 0, nullptr, QV_CREATE_ALWAYS, 0, 0);
  ASSERT_NE(h, -1);
  WriteAll(h, data.data(), data.size());
  qvtest::FaultScript(fault, R"([{"method": "GET", "times": 1, "action": {"status": 403,
      "body": "<Error><Code>AccessDenied</Code><Message>injected</Message></Error>"}}])");
  ASSERT_EQ(qvOSSeek(h, 10), 10);
  uint32_t done = 7;
  EXPECT_EQ(qvOSWriteFile(h, "abcde", 5, &done, nullptr), 0);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(qvOSTell(h), 10);
  WriteAll(h, reinterpret_cast<const uint8_t*>("abcde"), 5);
  std::memcpy(data.data() + 10, "abcde", 5);
  EXPECT_EQ(qv_file::CloseFileChecked(h), 1);
  EXPECT_EQ(Check("back.bin"), Expect(data));
}

// DeleteObject that never answers: the wait ends and DeleteObjects does it.
TEST_F(S3File, DeleteFallsBackWhenDeleteObjectStalls) {
  Put("stall.bin", Pattern(10));
  qvtest::Server fault = qvtest::StartFaultServer(true, moto_->base_url());
  qvtest::FaultScript(fault, R"([{"method": "DELETE", "action": {"stall_s": 40}}])");
  const int64_t start = qvOSGetMs();
  EXPECT_NE(qvOSDeleteFile(PathOn(fault, "stall.bin").c_str()), 0);
  EXPECT_LT(qvOSGetMs() - start, 30000);
  EXPECT_EQ(Check("stall.bin"), "missing|uploads=0|objects=0");
  bool fallback = false;
  for (const auto& req : qvtest::FaultLog(fault)) fallback |= req.method == "POST" && req.query.find("delete") == 0;
  EXPECT_TRUE(fallback);
}

// A path on the service's own domain asks for the bucket's region: a
// region named in the first refusal is taken, and a second refusal does not
// fail the open.
TEST_F(S3File, RegionFromTheServiceMessage) {
  Put("amazonaws.com/clip.bin", Pattern(100));
  qvtest::Server fault = qvtest::StartFaultServer(true, moto_->base_url());
  qvtest::FaultScript(fault, R"([{"method": "GET", "query_regex": "location", "action": {"status": 400,
      "body": "<Error><Code>AuthorizationHeaderMalformed</Code><Message>the region 'us-east-1' is wrong; expecting 'eu-west-1'</Message></Error>"}}])");
  int64_t h = qvOSCreateFile(PathOn(fault, "amazonaws.com/clip.bin").c_str(), QV_GENERIC_READ, 3, nullptr,
                             QV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(h, -1);
  EXPECT_EQ(qv_cloud::S3Of(qv_file::RecordOf(h))->config.region, "eu-west-1");
  uint64_t size = 0;
  EXPECT_EQ(qvOSGetFileSizeEx(h, &size), 1);
  EXPECT_EQ(size, 100u);
  qvOSCloseFile(h);
  int locations = 0, heads = 0;
  for (const auto& req : qvtest::FaultLog(fault)) {
    locations += req.query.find("location") != std::string::npos;
    heads += req.method == "HEAD";
    if (req.method == "HEAD") {
      EXPECT_NE(req.Header("Authorization").find("/eu-west-1/s3/"), std::string::npos);
    }
  }
  EXPECT_EQ(locations, 2);
  EXPECT_EQ(heads, 1);
}

TEST_F(S3File, IdleReadRecordIsReused) {
  Put("cached.bin", Pattern(4000));
  qvtest::Server fault = qvtest::StartFaultServer(true, moto_->base_url());
  const std::string path = PathOn(fault, "cached.bin");
  int64_t first = qvOSCreateFile(path.c_str(), QV_GENERIC_READ, 3, nullptr, QV_OPEN_EXISTING, 0, 0);
  ASSERT_NE(first, -1);
  char b[16];
  uint32_t n = 0;
  ASSERT_EQ(qvOSReadFile(first, b, sizeof b, &n, nullptr), 1);
  qvOSCloseFile(first);
  int64_t again = qvOSCreateFile(path.c_str(), QV_GENERIC_READ, 3, nullptr, QV_OPEN_EXISTING, 0, 0);
  EXPECT_EQ(again, first);
  EXPECT_EQ(qvOSTell(again), 0);
  qvOSCloseFile(again);
  // The reuse spares the client and the open; it asks only for the
  // object's status again.
  int heads = 0;
  for (const auto& req : qvtest::FaultLog(fault)) heads += req.method == "HEAD";
  EXPECT_EQ(heads, 2);
}

}  // namespace
