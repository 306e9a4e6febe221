// Block reads of the HTTP and S3 kinds against a server that logs when each
// body transfer began and ended (tests/cloud/http/block_server.py): a server
// that trickles its body is given up on within the block transfer limits,
// and a sequential reader keeps more than one range on the way without
// asking for any byte twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cloud/block_cache.h"
#include "file/handle_cache.h"
#include "platform/win_types.h"
#include "qvutil/file.h"
#include "qvutil/os.h"
#include "servers/harness.h"
#include "support/debug_capture.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// One body transfer the server logged.
struct Transfer {
  uint64_t first = 0, last = 0;
  double start = 0, end = -1;
  uint64_t sent = 0;
  std::string outcome;
};

std::vector<Transfer> TransferLog(const qvtest::Server& s) {
  std::vector<Transfer> out;
  const qvtest::HttpResponse r = qvtest::HttpGet(s.base_url() + "/_log");
  EXPECT_EQ(r.status, 200) << r.error;
  std::istringstream in(r.body);
  std::string line;
  while (std::getline(in, line)) {
    Transfer t;
    char outcome[32] = {};
    unsigned long long first = 0, last = 0, sent = 0;
    if (std::sscanf(line.c_str(), "%llu\t%llu\t%lf\t%lf\t%llu\t%31s", &first, &last, &t.start, &t.end, &sent,
                    outcome) != 6)
      continue;
    t.first = first;
    t.last = last;
    t.sent = sent;
    t.outcome = outcome;
    // The HTTP open's probe asks for the first byte alone; no block does.
    if (t.last > t.first) out.push_back(t);
  }
  return out;
}

// Waits (bounded) until the server has seen every transfer end.
std::vector<Transfer> SettledLog(const qvtest::Server& s) {
  std::vector<Transfer> log = TransferLog(s);
  for (int i = 0; i < 150; ++i) {
    if (std::none_of(log.begin(), log.end(), [](const Transfer& t) { return t.outcome == "running"; })) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = TransferLog(s);
  }
  return log;
}

// The most transfers the server was sending at one moment.
size_t MostAtOnce(const std::vector<Transfer>& log) {
  size_t most = 0;
  for (const Transfer& t : log) {
    const size_t at_once = std::count_if(log.begin(), log.end(), [&](const Transfer& o) {
      return o.start <= t.start && (o.end < 0 || o.end > t.start);
    });
    most = std::max(most, at_once);
  }
  return most;
}

int64_t OpenRead(const std::string& path) {
  return qvOSCreateFile(path.c_str(), QV_GENERIC_READ, QV_FILE_SHARE_READ, nullptr, QV_OPEN_EXISTING, 0, 0);
}

enum class Kind { kHttp, kS3 };

struct KindCase {
  const char* name;
  Kind kind;
  // Requests one block's failure costs: the first and the cache's retries.
  size_t attempts;
};

const KindCase kKinds[] = {{"Http", Kind::kHttp, 1}, {"S3", Kind::kS3, 4}};

class BlockReads : public testing::TestWithParam<KindCase> {
 protected:
  static void SetUpTestSuite() { qvtest::EnsureTestCa(); }
  void SetUp() override {
    server_ = std::make_unique<qvtest::Server>(qvtest::StartFlaskApp(
        std::string(QVTEST_SOURCE_DIR) + "/tests/cloud/http/block_server.py", GetParam().kind == Kind::kS3));
  }
  void TearDown() override {
    qv_cloud::SetBlockTransferLimitsForTest(qv_cloud::BlockTransferLimits());
    qv_file::ReleaseIdleCachedRecordsForTest();
    server_.reset();
  }
  // An object of the server: "obj/<n>/name", "paced/<n>/name" or
  // "slow/<rate>/<n>/name".
  std::string Path(const std::string& object) const {
    if (GetParam().kind == Kind::kHttp) return server_->base_url() + "/" + object;
    return "s3://AKIDTEST:testsecret@localhost:" + std::to_string(server_->port()) + "/media/" + object;
  }

  std::unique_ptr<qvtest::Server> server_;
};

// A body sent at 2 bytes a second: the transfer is ended by the limits
// (the server sees the client leave, long before its own cap), the read
// fails with a report and a last error, and the position stays.
TEST_P(BlockReads, TrickledBodyFailsTheReadWithinTheLimits) {
  qv_cloud::BlockTransferLimits limits;
  limits.total = std::chrono::milliseconds(4000);
  limits.low_speed_bytes = 1024;
  limits.low_speed_time = std::chrono::seconds(1);
  qv_cloud::SetBlockTransferLimitsForTest(limits);
  const int64_t h = OpenRead(Path("slow/2/1048576/trickle.bin"));
  ASSERT_NE(h, -1) << qvOSGetLastError();

  qvtest::DebugCapture capture;
  std::vector<char> buffer(4096, 'E');
  uint32_t got = 7;
  EXPECT_EQ(qvOSReadFile(h, buffer.data(), 4096, &got, nullptr), 0);
  const uint32_t error = qvOSGetLastError();
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(error, ERROR_UNEXP_NET_ERR);
  EXPECT_EQ(qvOSTell(h), 0);
  EXPECT_NE(capture.text().find("Unable to read bytes 0-"), std::string::npos) << capture.text();
  qvOSCloseFile(h);

  std::vector<Transfer> log = SettledLog(*server_);
  // The block the read waited for, tried the kind's number of times (a
  // read-ahead block after the failure may follow).
  std::erase_if(log, [](const Transfer& t) { return t.first != 0; });
  ASSERT_EQ(log.size(), GetParam().attempts);
  for (const Transfer& t : log) {
    EXPECT_EQ(t.outcome, "gone") << "the server's body ran " << t.end - t.start << " s";
    EXPECT_GT(t.sent, 0u);
  }
}

// A sequential reader of 4 MiB pieces keeps two ranges on the way, and the
// ranges asked for are the object exactly, each byte once.
TEST_P(BlockReads, SequentialReadKeepsRangesInFlightAndAsksForEachByteOnce) {
  constexpr uint64_t kSize = 24 * kMiB;
  constexpr uint32_t kPiece = 4 * kMiB;
  const int64_t h = OpenRead(Path("paced/" + std::to_string(kSize) + "/seq.bin"));
  ASSERT_NE(h, -1) << qvOSGetLastError();
  std::vector<uint8_t> buffer(kPiece);
  uint64_t at = 0;
  for (int i = 0; i < 10 && at < kSize; ++i) {
    uint32_t got = 0;
    ASSERT_EQ(qvOSReadFile(h, buffer.data(), kPiece, &got, nullptr), 1) << "at " << at;
    ASSERT_EQ(got, std::min<uint64_t>(kPiece, kSize - at));
    for (uint32_t j = 0; j < got; j += 4093) ASSERT_EQ(buffer[j], (at + j) % 251) << at + j;
    at += got;
  }
  EXPECT_EQ(at, kSize);
  qvOSCloseFile(h);

  std::vector<Transfer> log = SettledLog(*server_);
  EXPECT_GE(MostAtOnce(log), 2u);
  std::sort(log.begin(), log.end(), [](const Transfer& a, const Transfer& b) { return a.first < b.first; });
  uint64_t next = 0;
  for (const Transfer& t : log) {
    SCOPED_TRACE(std::to_string(t.first) + "-" + std::to_string(t.last));
    EXPECT_EQ(t.first, next);  // no gap, no byte twice
    EXPECT_EQ(t.outcome, "complete");
    next = t.last + 1;
  }
  EXPECT_EQ(next, kSize);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BlockReads, testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
