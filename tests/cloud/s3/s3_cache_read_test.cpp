// S3 reads through the block cache against moto, with the fault server in
// front to count the ranges asked for and to fail one of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cloud/block_cache.h"
#include "cloud/s3/api/s3_test_support.h"
#include "cloud/s3/s3_fetch.h"
#include "cloud/s3/s3_file.h"
#include "file/handle_cache.h"
#include "platform/win_types.h"
#include "qvutil.h"
#include "servers/harness.h"
#include "support/debug_capture.h"

namespace {

constexpr uint64_t kBlock = qv_cloud::kCacheBlockSize;

std::vector<uint8_t> Pattern(uint64_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 12345;
  for (uint64_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    v[i] = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

struct Range {
  uint64_t first = 0, last = 0;
  int rule = -1;
  bool operator<(const Range& o) const { return first != o.first ? first < o.first : last < o.last; }
};

// The object GETs the fault server saw, in arrival order.
std::vector<Range> Ranges(const qvtest::Server& fault) {
  std::vector<Range> out;
  for (const auto& req : qvtest::FaultLog(fault)) {
    if (req.method != "GET") continue;
    Range r;
    r.rule = req.rule;
    unsigned long long a = 0, b = 0;
    if (std::sscanf(req.Header("Range").c_str(), "bytes=%llu-%llu", &a, &b) != 2) continue;
    r.first = a;
    r.last = b;
    out.push_back(r);
  }
  return out;
}

class S3CacheRead : public s3test::MotoBucketTest {
 protected:
  void SetUp() override {
    MotoBucketTest::SetUp();
    fault_ = std::make_unique<qvtest::Server>(qvtest::StartFaultServer(true, moto_->base_url()));
  }
  void TearDown() override {
    qv_file::ReleaseIdleCachedRecordsForTest();
    fault_.reset();
  }

  static void Put(const std::string& key, const std::vector<uint8_t>& data) {
    s3api::Client client(s3test::ConfigFor(*moto_), s3test::TestCredentials());
    auto put = client.PutObject(
        {.bucket = "media", .key = key, .content_type = "", .body = data.data(), .body_length = data.size()});
    ASSERT_TRUE(put.ok()) << put.error().message;
  }
  std::string Path(const std::string& key) const {
    return "s3://AKIDTEST:testsecret@localhost:" + std::to_string(fault_->port()) + "/media/" + key;
  }
  static int64_t Open(const std::string& path) {
    return qvOSCreateFile(path.c_str(), QV_GENERIC_READ, 3, nullptr, QV_OPEN_EXISTING, 0, 0);
  }
  // Reads the whole file in pieces of `piece` bytes; a bounded loop.
  static std::vector<uint8_t> ReadAll(int64_t h, uint32_t piece, uint64_t size) {
    std::vector<uint8_t> out(size + piece);
    uint64_t at = 0;
    for (uint64_t i = 0; i <= size / piece + 1; ++i) {
      uint32_t n = 0;
      if (qvOSReadFile(h, out.data() + at, piece, &n, nullptr) != 1 || n == 0) break;
      at += n;
    }
    out.resize(at);
    return out;
  }
  // Waits (bounded) until the fault server has seen at least `count` ranges.
  std::vector<Range> RangesAtLeast(size_t count) const {
    std::vector<Range> r = Ranges(*fault_);
    for (int i = 0; i < 100 && r.size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      r = Ranges(*fault_);
    }
    return r;
  }

  std::unique_ptr<qvtest::Server> fault_;
};
// Block sizes and read-ahead of a sequential read, by policy: the ranges
// asked for are whole blocks of the policy's size (the object's tail
// excepted), each asked for once, together the object exactly, and the
// first small read already has blocks ahead of it on the way.
TEST_F(S3CacheRead, SequentialReadAsksForWholeBlocksAheadOnce) {
  struct Case {
    const char* key;
    uint64_t ahead_block;  // the size of the blocks fetched ahead
  };
  const Case cases[] = {
      {"clip.bin", kBlock}, {"clip.mxf", qv_cloud::kCacheMxfAhead}, {"CLIP.MXF", qv_cloud::kCacheMxfAhead}};
  // A tail longer than the cache's tail minimum, so that no block overlaps.
  const uint64_t size = 9 * kBlock + 100000;
  const std::vector<uint8_t> data = Pattern(size);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    qvtest::FaultReset(*fault_);
    Put(c.key, data);
    const int64_t h = Open(Path(c.key));
    ASSERT_NE(h, -1);
    uint8_t first[65536];
    uint32_t n = 0;
    ASSERT_EQ(qvOSReadFile(h, first, sizeof first, &n, nullptr), 1);
    ASSERT_EQ(n, sizeof first);
    EXPECT_EQ(0, std::memcmp(first, data.data(), n));
    // The miss fetches the first block; read-ahead follows at once.
    const std::vector<Range> early = RangesAtLeast(2);
    ASSERT_GE(early.size(), 2u);
    EXPECT_EQ(early[0].first, 0u);
    EXPECT_EQ(early[0].last, kBlock - 1);

    const std::vector<uint8_t> rest = ReadAll(h, 65536, size - n);
    ASSERT_EQ(rest.size(), size - n);
    EXPECT_EQ(0, std::memcmp(rest.data(), data.data() + n, rest.size()));
    qvOSCloseFile(h);

    std::vector<Range> ranges = Ranges(*fault_);
    std::sort(ranges.begin(), ranges.end());
    uint64_t next = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
      SCOPED_TRACE(std::to_string(ranges[i].first) + "-" + std::to_string(ranges[i].last));
      EXPECT_EQ(ranges[i].first, next);  // no gap, no range twice
      const uint64_t want = i == 0 ? kBlock : c.ahead_block;
      EXPECT_EQ(ranges[i].last + 1 - ranges[i].first, std::min(want, size - ranges[i].first));
      next = ranges[i].last + 1;
    }
    EXPECT_EQ(next, size);
  }
}

// A range the server fails once (503) is asked for again and the read is
// the object's bytes.
TEST_F(S3CacheRead, FailedRangeIsRetriedAndTheReadIsCorrect) {
  const uint64_t size = 6 * kBlock;
  const std::vector<uint8_t> data = Pattern(size);
  Put("retry.bin", data);
  const int64_t h = Open(Path("retry.bin"));
  ASSERT_NE(h, -1);
  // The third ranged GET fails, whichever block it is.
  qvtest::FaultScript(*fault_, R"([{"method": "GET", "times": 2, "action": {"pass": true}},
                                   {"method": "GET", "times": 1, "action": {"status": 503,
                                    "body": "<Error><Code>SlowDown</Code></Error>"}}])");
  const std::vector<uint8_t> got = ReadAll(h, 100000, size);
  qvOSCloseFile(h);
  ASSERT_EQ(got.size(), size);
  EXPECT_TRUE(got == data);
  const std::vector<Range> ranges = Ranges(*fault_);
  const auto failed = std::find_if(ranges.begin(), ranges.end(), [](const Range& r) { return r.rule == 1; });
  ASSERT_NE(failed, ranges.end());
  const auto again = std::count_if(ranges.begin(), ranges.end(), [&](const Range& r) {
    return r.first == failed->first && r.last == failed->last && r.rule != 1;
  });
  EXPECT_EQ(again, 1);
}

// A refused range's error body never reaches the caller as file data: the
// read fails after the retries and the buffer keeps its bytes.
TEST_F(S3CacheRead, RefusedRangeBodyIsNeverData) {
  const std::vector<uint8_t> data = Pattern(2 * kBlock);
  Put("denied.bin", data);
  const int64_t h = Open(Path("denied.bin"));
  ASSERT_NE(h, -1);
  qvtest::FaultScript(*fault_, R"([{"method": "GET", "action": {"status": 403,
                                   "body": "<Error><Code>AccessDenied</Code><Message>no</Message></Error>"}}])");
  std::vector<uint8_t> buffer(4096, 0xEE);
  uint32_t n = 7;
  EXPECT_EQ(qvOSReadFile(h, buffer.data(), 4096, &n, nullptr), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xEE; }));
  EXPECT_EQ(qvOSTell(h), 0);
  // The first attempt and the cache's retries, nothing more.
  const std::vector<Range> ranges = Ranges(*fault_);
  const auto zero = std::count_if(ranges.begin(), ranges.end(), [](const Range& r) { return r.first == 0; });
  EXPECT_EQ(zero, 1 + static_cast<long>(qv_cloud::S3BlockFetcher::kRetryLimit));
  // Once the server answers again, so does the file.
  qvtest::FaultReset(*fault_);
  qvOSSetFilePointerEx(h, 0, nullptr, 0);
  ASSERT_EQ(qvOSReadFile(h, buffer.data(), 4096, &n, nullptr), 1);
  ASSERT_EQ(n, 4096u);
  EXPECT_EQ(0, std::memcmp(buffer.data(), data.data(), n));
  qvOSCloseFile(h);
}

// A server that fails every attempt at a range, by a body shorter than its
// Content-Length or by sending nothing: the range is asked for the first
// time and the cache's retries, no more (the client's own retries would
// multiply them, with their back-off), each attempt ends within the
// transfer limits, and the read fails with a report and a last error.
TEST_F(S3CacheRead, RangeThatKeepsFailingIsTriedFourTimesThenTheReadFails) {
  struct Case {
    const char* name;
    const char* action;
  };
  const Case cases[] = {
      {"BodyShorterThanItsLength",
       R"({"close_after_bytes": 1000, "status": 206, "length": 262144,
           "headers": {"Content-Range": "bytes 0-262143/524288"}})"},
      {"NothingSent", R"({"stall_s": 20})"},
  };
  qv_cloud::BlockTransferLimits limits;
  limits.total = std::chrono::milliseconds(1000);
  qv_cloud::SetBlockTransferLimitsForTest(limits);
  Put("short.bin", Pattern(2 * kBlock));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::FaultReset(*fault_);
    const int64_t h = Open(Path("short.bin"));
    ASSERT_NE(h, -1);
    qvtest::FaultScript(
        *fault_, std::string(R"([{"method": "GET", "path_regex": "^/media/short.bin", "action": )") + c.action + "}]");
    qvtest::DebugCapture capture;
    std::vector<uint8_t> buffer(4096, 0xEE);
    uint32_t n = 7;
    EXPECT_EQ(qvOSReadFile(h, buffer.data(), 4096, &n, nullptr), 0);
    EXPECT_EQ(qvOSGetLastError(), ERROR_UNEXP_NET_ERR);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xEE; }));
    EXPECT_NE(capture.text().find("Unable to read bytes 0-262143"), std::string::npos) << capture.text();
    qvOSCloseFile(h);
    qv_file::ReleaseIdleCachedRecordsForTest();
    const std::vector<Range> ranges = Ranges(*fault_);
    const auto zero = std::count_if(ranges.begin(), ranges.end(), [](const Range& r) { return r.first == 0; });
    EXPECT_EQ(zero, 1 + static_cast<long>(qv_cloud::S3BlockFetcher::kRetryLimit));
  }
  qv_cloud::SetBlockTransferLimitsForTest(qv_cloud::BlockTransferLimits());
}

// A record the idle-handle cache hands out again starts with an empty
// block cache; a close with read-ahead still in flight frees nothing a
// completion on the client's loop thread still writes (ASan, TSan).
TEST_F(S3CacheRead, ReusedRecordIsDrainedAndCloseMidTransferIsSafe) {
  const std::vector<uint8_t> data = Pattern(8 * kBlock);
  Put("reuse.bin", data);
  const int64_t h = Open(Path("reuse.bin"));
  ASSERT_NE(h, -1);
  uint8_t b[1000];
  uint32_t n = 0;
  ASSERT_EQ(qvOSReadFile(h, b, sizeof b, &n, nullptr), 1);
  qv_cloud::S3Object* o = qv_cloud::S3Of(qv_file::RecordOf(h));
  ASSERT_TRUE(o != nullptr && o->cache);
  EXPECT_GT(o->cache->block_count(), 1u);
  qvOSCloseFile(h);
  const int64_t again = Open(Path("reuse.bin"));
  ASSERT_EQ(again, h);
  EXPECT_EQ(o->cache->block_count(), 0u);
  const std::vector<uint8_t> got = ReadAll(again, 70000, data.size());
  EXPECT_TRUE(got == data);
  // Read-ahead on the way when the record goes for good.
  qvOSSetFilePointerEx(again, 0, nullptr, 0);
  ASSERT_EQ(qvOSReadFile(again, b, sizeof b, &n, nullptr), 1);
  qvOSCloseFile(again);
  qv_file::ReleaseIdleCachedRecordsForTest();
}

}  // namespace

// An archived object read through a handle is restored before its blocks
// are fetched, and then reads as its bytes.
TEST_F(S3CacheRead, ArchivedObjectIsRestoredBeforeItsBlocksAreRead) {
  uint32_t poll_ms = 20;
  ASSERT_EQ(qvCFGValueDword(QVCFG_PROCESS, "Quorvex\\Default", "S3GlacierPollMs", &poll_ms, 1), 0);
  constexpr uint64_t kSize = 300000;
  s3test::Boto3(*moto_,
                "s3.put_object(Bucket='media', Key='cold.bin', Body=bytes(i % 251 for i in range(300000)),\n"
                "              StorageClass='GLACIER')\n");
  const int64_t h = Open(Path("cold.bin"));
  ASSERT_NE(h, -1);
  const std::vector<uint8_t> got = ReadAll(h, 65536, kSize);
  qvOSCloseFile(h);
  ASSERT_EQ(got.size(), kSize);
  for (uint64_t i = 0; i < kSize; ++i) ASSERT_EQ(got[i], i % 251) << i;
  // The restore request comes before the first ranged GET.
  const auto log = qvtest::FaultLog(*fault_);
  const auto post = std::find_if(log.begin(), log.end(), [](const auto& q) { return q.method == "POST"; });
  const auto get = std::find_if(log.begin(), log.end(), [](const auto& q) { return q.method == "GET"; });
  ASSERT_NE(post, log.end());
  ASSERT_NE(get, log.end());
  EXPECT_LT(post - log.begin(), get - log.begin());
}
