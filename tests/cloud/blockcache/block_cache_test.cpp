// The block cache through its fetch interface: what it asks for, when, and
// which answers it takes as the file's bytes. The test fetcher plays the
// server: it completes a block inside Submit, later when the reader pumps
// it, or on a thread of its own.
#include "cloud/block_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/debug_capture.h"

namespace {

using namespace qv_cloud;
using Range = std::pair<uint64_t, uint64_t>;
using Ranges = std::vector<Range>;

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;
constexpr uint64_t kBs = kCacheBlockSize;

// The value depends on the offset, so bytes stored or copied at the wrong position show up as
// mismatches. Shifts bind tighter than ^, so it is ((i * 2654435761) >> 11) ^ (i >> 16), cut to
// its low byte: ByteAt(0) is 0 and ByteAt(1) is 239.
uint8_t ByteAt(uint64_t i) { return static_cast<uint8_t>((i * 2654435761u) >> 11 ^ (i >> 16)); }

enum class Mode { kNow, kPumped, kThread };
const char* ModeName(Mode m) { return m == Mode::kNow ? "Now" : m == Mode::kPumped ? "Pumped" : "Thread"; }

// What the "server" does with one request.
enum class Answer {
  kRange,           // 206 with the asked range
  kIgnoreRange,     // 200 with the whole object
  kForbidden,       // 403 with an error document
  kWrongStart,      // 206 whose Content-Range starts elsewhere
  kNoContentRange,  // 206 without Content-Range
  kCutShort,        // 206, half the range, then the connection drops
  kAllThenDrop,     // 206, the whole range, then the connection drops
  kNoConnection,    // no response at all
  kGarbageRestart,  // stores junk, starts again from empty, then the range
};

// Submit records each request and asks the script for an answer; Serve then plays that answer into
// the block, on the thread the mode selects. Serve is called without mu_ held, so nothing the
// block's calls set off runs under the fetcher's lock.
class TestFetcher : public BlockFetcher {
 public:
  TestFetcher(Mode mode, uint64_t object_size, uint32_t retry_limit = 0)
      : mode_(mode), object_size_(object_size), retry_limit_(retry_limit) {
    // The thread starts in the constructor body, when all members are already built, so Work can
    // take mu_ at once.
    if (mode_ == Mode::kThread) worker_ = std::thread([this] { Work(); });
  }
  // Stopping does not drop work: Work serves whatever is still queued and returns only once the
  // queue is empty. The join must finish before the members go, since the worker uses them and
  // destroying a joinable std::thread ends the process.
  ~TestFetcher() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
      gate_open_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  // Decides the answer for the n-th request (0-based) of a range.
  std::function<Answer(const CacheBlock&, int attempt)> script = [](const CacheBlock&, int) { return Answer::kRange; };
  // Read by Cancel without the lock, so set it before the cache starts using the fetcher.
  bool cancellable = false;

  void Submit(std::shared_ptr<CacheBlock> block) override {
    std::unique_lock<std::mutex> lock(mu_);
    submitted_.emplace_back(block->start(), block->end());
    // The range was just added to submitted_, so the count includes this request: the first one
    // for a range gives 1 - 1 = 0, a repeat gives 1. Ranges with the same start but another end
    // are counted apart.
    const int attempt =
        static_cast<int>(std::count(submitted_.begin(), submitted_.end(), Range(block->start(), block->end())) - 1);
    // The script runs with mu_ held, so it must not call submitted(), SetGate() or anything else
    // that locks the fetcher.
    const Answer answer = script(*block, attempt);
    if (mode_ == Mode::kNow) {
      lock.unlock();
      Serve(*block, answer);
      return;
    }
    queue_.push_back({std::move(block), answer});
    lock.unlock();
    // The worker, Pump and Idle all wait on this one condition variable with different conditions,
    // so every waiter is woken to check its own.
    cv_.notify_all();
  }
  // False means only that this mode needs no pumping. In pumped mode the result is true even if
  // the gate stayed closed for all of max_wait. The wait is for the gate, not for work, so an open
  // gate with an empty queue returns at once.
  bool Pump(std::chrono::milliseconds max_wait) override {
    if (mode_ != Mode::kPumped) return false;
    std::deque<Job> jobs;
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (!cv_.wait_for(lock, max_wait, [&] { return gate_open_; })) return true;
      // Taking the whole queue lets the jobs be served after the lock is released; a request
      // submitted meanwhile lands in the emptied queue and waits for the next pump.
      jobs.swap(queue_);
    }
    for (auto& j : jobs) Serve(*j.block, j.answer);
    return true;
  }
  // Only a job still in the queue can be cancelled; one already taken by the worker or the pump is
  // not found and runs to its end. The match is by block address, because the same range may be
  // asked for more than once.
  bool Cancel(CacheBlock& block) override {
    if (!cancellable) return false;
    std::lock_guard<std::mutex> lock(mu_);
    auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Job& j) { return j.block.get() == &block; });
    if (it == queue_.end()) return false;
    queue_.erase(it);
    ++cancelled_;
    return true;
  }
  uint32_t RetryLimit() const override { return retry_limit_; }

  Ranges submitted() const {
    std::lock_guard<std::mutex> lock(mu_);
    return submitted_;
  }
  int cancelled() const {
    std::lock_guard<std::mutex> lock(mu_);
    return cancelled_;
  }
  // While closed, queued transfers wait (the worker and the pump hold them).
  void SetGate(bool open) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      gate_open_ = open;
    }
    cv_.notify_all();
  }
  // Waits (bounded) until the worker has served everything queued.
  bool Idle() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return queue_.empty() && !busy_; });
  }

 private:
  // The job shares ownership of its block, which keeps the block alive for a late transfer even
  // after the cache has let go of it.
  struct Job {
    std::shared_ptr<CacheBlock> block;
    Answer answer;
  };

  // Sends [from, to) in pieces of at most 16 KiB, so 40 KiB arrives as 16, 16 and 8. It stops at
  // the first append that is not taken in full, and sends nothing when from is not below to.
  void AppendObject(CacheBlock& b, uint64_t from, uint64_t to) {
    std::vector<uint8_t> chunk;
    for (uint64_t at = from; at < to;) {
      const uint64_t n = std::min<uint64_t>(16 * kKiB, to - at);
      chunk.resize(n);
      for (uint64_t i = 0; i < n; ++i) chunk[i] = ByteAt(at + i);
      if (b.Append(chunk.data(), n) != n) return;
      at += n;
    }
  }

  void Serve(CacheBlock& b, Answer answer) {
    // A range reaching past the object yields only the bytes that exist.
    const uint64_t to = std::min(b.end(), object_size_);
    static const char kErrorBody[] = "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>";
    switch (answer) {
      case Answer::kRange:
        b.SetResponse(FetchResponse::Partial(b.start()));
        AppendObject(b, b.start(), to);
        b.Complete(true);
        break;
      case Answer::kIgnoreRange: {
        const bool taken = b.SetResponse(FetchResponse::Status(200));
        // The body starts at byte 0 whatever range was asked for, as from a server that ignores
        // the Range header. The transfer counts as good only if the response was accepted and the
        // whole object fits the block's length.
        AppendObject(b, 0, object_size_);
        b.Complete(taken && object_size_ <= b.length(), taken ? "" : "write refused");
        break;
      }
      case Answer::kForbidden: {
        const bool taken = b.SetResponse(FetchResponse::Status(403));
        const bool all = b.Append(kErrorBody, sizeof kErrorBody - 1) == sizeof kErrorBody - 1;
        b.Complete(taken && all, "write refused");
        break;
      }
      case Answer::kWrongStart:
        // The transfer itself reports success here, so only the start given in the response tells
        // the cache that these bytes belong 1000 further on.
        b.SetResponse(FetchResponse::Partial(b.start() + 1000));
        AppendObject(b, b.start() + 1000, to);
        b.Complete(true);
        break;
      case Answer::kNoContentRange:
        // The bytes sent are the right ones, but nothing in the response says where they start;
        // the matching case expects the read to fail.
        b.SetResponse(FetchResponse::Status(206));
        AppendObject(b, b.start(), to);
        b.Complete(true);
        break;
      case Answer::kCutShort:
        b.SetResponse(FetchResponse::Partial(b.start()));
        // For the block [0, 256K) this sends 128K before the drop.
        AppendObject(b, b.start(), b.start() + (to - b.start()) / 2);
        b.Complete(false, "connection reset");
        break;
      case Answer::kAllThenDrop:
        b.SetResponse(FetchResponse::Partial(b.start()));
        AppendObject(b, b.start(), to);
        b.Complete(false, "connection reset");
        break;
      case Answer::kNoConnection:
        b.Complete(false, "could not connect");
        break;
      case Answer::kGarbageRestart: {
        b.SetResponse(FetchResponse::Partial(b.start()));
        const std::vector<uint8_t> junk(1000, 0x5A);
        b.Append(junk.data(), junk.size());
        // The junk must vanish with the restart: if any of it stayed in front, the real bytes
        // would sit 1000 too far along and the reader's check would fail.
        b.Restart();
        b.SetResponse(FetchResponse::Partial(b.start()));
        AppendObject(b, b.start(), to);
        b.Complete(true);
        break;
      }
    }
  }

  // Serves one job at a time in the order submitted. The fixed seed repeats the same sequence of
  // delays, 0 to 299 microseconds, so completions land at varied points of the reader's work.
  void Work() {
    std::mt19937 rng(7);
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      // Stop wakes the worker even when the gate is closed or the queue is empty.
      cv_.wait(lock, [&] { return stop_ || (gate_open_ && !queue_.empty()); });
      if (queue_.empty()) {
        if (stop_) return;
        continue;
      }
      Job job = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300));
      Serve(*job.block, job.answer);
      // The reference is dropped before busy_ is cleared, so once Idle returns true the worker no
      // longer holds any block. If it was the last one, the block is destroyed here, outside the
      // lock.
      job.block.reset();
      lock.lock();
      busy_ = false;
      cv_.notify_all();
    }
  }

  const Mode mode_;
  const uint64_t object_size_;
  const uint32_t retry_limit_;
  // Guards submitted_, queue_, gate_open_, stop_, busy_ and cancelled_.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Ranges submitted_;
  std::deque<Job> queue_;
  bool gate_open_ = true;
  bool stop_ = false;
  bool busy_ = false;
  int cancelled_ = 0;
  std::thread worker_;
};

// Reads and checks that every byte delivered is the object's own.
struct Reader {
  BlockCache& cache;
  CacheCursor cursor;

  // Success with fewer than len bytes means the end of the file was reached; the position must
  // then have moved by exactly the count delivered.
  bool Read(uint64_t pos, uint32_t len, uint32_t* count = nullptr) {
    cursor.position = pos;
    // The filler marks bytes the cache never touched, so after a failed read the check can tell
    // them from copied ones.
    std::vector<uint8_t> buf(len, 0xEE);
    uint32_t got = 0;
    const bool ok = cache.Read(cursor, buf.data(), len, &got);
    if (count) *count = got;
    if (!ok) {
      EXPECT_EQ(cursor.position, pos) << "a failed read moved the position";
      // A failed read may have copied a part, but only the object's bytes.
      for (uint32_t i = 0; i < len; ++i)
        if (buf[i] != 0xEE && buf[i] != ByteAt(pos + i)) {
          ADD_FAILURE() << "a failed read wrote foreign bytes at " << pos + i;
          break;
        }
      return false;
    }
    EXPECT_EQ(cursor.position, pos + got);
    for (uint32_t i = 0; i < got; ++i)
      if (buf[i] != ByteAt(pos + i)) {
        ADD_FAILURE() << "wrong byte at " << pos + i;
        return false;
      }
    return true;
  }
};

// ---- read-ahead and block shapes, the same whoever completes ----

struct Step {
  uint64_t pos;
  uint32_t len;
  bool ok;
  Ranges fetched;  // every range asked for so far, in order
};
struct PolicyCase {
  const char* name;
  const char* path;
  uint64_t size;
  std::vector<Step> steps;
};

// In the first case 100 bytes round up to one 256K block and the next is read ahead; the second
// read ends at 204900, still inside block 0, so nothing is added; the third enters block 1 and
// fetches block 2. The tail case asks for 100 bytes near the end and gets the last 64K.
const PolicyCase kPolicyCases[] = {
    {"FirstSmallReadFetchesOneAhead",
     "http://h/a.bin",
     10 * kMiB,
     {{0, 100, true, {{0, kBs}, {kBs, 2 * kBs}}},
      {100, 200 * kKiB, true, {{0, kBs}, {kBs, 2 * kBs}}},
      {kBs, 100, true, {{0, kBs}, {kBs, 2 * kBs}, {2 * kBs, 3 * kBs}}}}},
    // The miss and the range read ahead are both the read rounded up.
    {"LongReadRoundsUpToBlocks",
     "http://h/a.bin",
     10 * kMiB,
     {{0, 300 * kKiB, true, {{0, 2 * kBs}, {2 * kBs, 4 * kBs}}}}},
    {"TailIsWidenedBack", "http://h/a.bin", kMiB, {{kMiB - 1000, 100, true, {{kMiB - 64 * kKiB, kMiB}}}}},
    {"SmallObjectFetchedWhole", "http://h/a.bin", 40 * kKiB, {{20000, 100, true, {{0, 40 * kKiB}}}}},
    {"MxfReadsAheadByOneMiBUntilTheEnd",
     "s3://b/clip.MXF",
     2 * kMiB,
     {{0, 100, true, {{0, kBs}, {kBs, kBs + kMiB}, {kBs + kMiB, 2 * kMiB}}}}},
    // A read that ends on the newest range's end still reads ahead, by
    // ranges of the miss's size, one beyond the range the reader is in.
    {"BlockAlignedReadsKeepARangeOfTheirSizeAhead",
     "http://h/a.bin",
     32 * kMiB,
     {{0, 4 * kMiB, true, {{0, 4 * kMiB}, {4 * kMiB, 8 * kMiB}, {8 * kMiB, 12 * kMiB}}},
      {4 * kMiB, 4 * kMiB, true, {{0, 4 * kMiB}, {4 * kMiB, 8 * kMiB}, {8 * kMiB, 12 * kMiB}}},
      {8 * kMiB,
       4 * kMiB,
       true,
       {{0, 4 * kMiB}, {4 * kMiB, 8 * kMiB}, {8 * kMiB, 12 * kMiB}, {12 * kMiB, 16 * kMiB}, {16 * kMiB, 20 * kMiB}}}}},
    {"ReadAtTheSizeFetchesNothing", "http://h/a.bin", kMiB, {{kMiB, 100, false, {}}}},
    {"ZeroLengthReadFetchesNothing", "http://h/a.bin", kMiB, {{0, 0, true, {}}}},
};

class CachePolicy : public testing::TestWithParam<std::tuple<Mode, PolicyCase>> {};

TEST_P(CachePolicy, FetchesTheRangesOfThePolicy) {
  const auto& [mode, c] = GetParam();
  // The fetcher is declared before the cache so that it is destroyed after it; the cache calls
  // into it for as long as it lives.
  TestFetcher fetcher(mode, c.size);
  BlockCache cache(fetcher, c.path);
  Reader r{cache, {0, 0, c.size}};
  for (const Step& s : c.steps) {
    uint32_t got = 0;
    EXPECT_EQ(r.Read(s.pos, s.len, &got), s.ok) << "read at " << s.pos;
    if (s.ok) {
      EXPECT_EQ(got, std::min<uint64_t>(s.len, c.size - s.pos));
    }
    // Waiting here makes the next step start with every earlier transfer finished, so the expected
    // list does not depend on the worker's timing.
    if (mode == Mode::kThread) {
      ASSERT_TRUE(fetcher.Idle());
    }
    EXPECT_EQ(fetcher.submitted(), s.fetched) << "after the read at " << s.pos;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CachePolicy,
                         testing::Combine(testing::Values(Mode::kNow, Mode::kPumped, Mode::kThread),
                                          testing::ValuesIn(kPolicyCases)),
                         [](const auto& info) {
                           // Gives names such as Now_TailIsWidenedBack; gtest allows only letters,
                           // digits and underscores here, and each name must be unique.
                           return std::string(ModeName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
                         });

// ---- eviction ----

TEST(CacheEviction, MissFetchesThenEvictsAndReadAheadEvictsThenFetches) {
  // Completing inside Submit makes the block counts below exact, with no transfer left pending.
  TestFetcher fetcher(Mode::kNow, 64 * kMiB);
  BlockCache cache(fetcher, "http://h/a.bin");
  Reader r{cache, {0, 0, 64 * kMiB}};
  // Each far miss adds its block and the block after it.
  for (uint64_t k = 0; k < 15; ++k) ASSERT_TRUE(r.Read(k * 2 * kMiB, 100));
  ASSERT_EQ(cache.block_count(), 30u);
  // Block [0, 256K) is used again, so [256K, 512K) is now the oldest.
  ASSERT_TRUE(r.Read(200, 100));

  ASSERT_TRUE(r.Read(30 * kMiB, 100));
  Ranges held = cache.block_ranges();
  // 30 blocks plus the miss and its read-ahead make 32, so 31 held means exactly one was dropped,
  // and the next checks show which.
  EXPECT_EQ(held.size(), 31u);
  EXPECT_NE(std::find(held.begin(), held.end(), Range(0, kBs)), held.end());
  EXPECT_EQ(std::find(held.begin(), held.end(), Range(kBs, 2 * kBs)), held.end());
  EXPECT_NE(std::find(held.begin(), held.end(), Range(30 * kMiB + kBs, 30 * kMiB + 2 * kBs)), held.end());

  // Entering the newest block reads ahead: the oldest ([2M, 2M+256K)) goes first.
  ASSERT_TRUE(r.Read(30 * kMiB + kBs, 100));
  held = cache.block_ranges();
  EXPECT_EQ(held.size(), 31u);
  EXPECT_EQ(std::find(held.begin(), held.end(), Range(2 * kMiB, 2 * kMiB + kBs)), held.end());
  EXPECT_EQ(fetcher.submitted().back(), Range(30 * kMiB + 2 * kBs, 30 * kMiB + 3 * kBs));
}

// ---- which answers count as the file's bytes ----

struct ResponseCase {
  const char* name;
  Answer answer;
  uint64_t object_size;
  uint64_t known_size;  // what the record believes
  uint64_t pos;
  uint32_t len;
  bool ok;
  uint32_t count;
};

// The table runs with a retry limit of 0, so a single answer decides each read. In the cut-short
// cases the 256K block holds only 128K: a read of 200K runs into the gap and fails with count 0,
// while one of 100 bytes succeeds.
const ResponseCase kResponseCases[] = {
    {"Partial", Answer::kRange, kMiB, kMiB, 5000, 100, true, 100},
    {"ForbiddenBodyIsNoData", Answer::kForbidden, kMiB, kMiB, 0, 100, false, 0},
    {"WholeObjectForALaterBlock", Answer::kIgnoreRange, kMiB, kMiB, 600 * kKiB, 100, false, 0},
    {"WholeObjectForTheFirstOfSeveralBlocks", Answer::kIgnoreRange, kMiB, kMiB, 0, 100, false, 0},
    {"WholeObjectThatIsTheBlock", Answer::kIgnoreRange, 40 * kKiB, 40 * kKiB, 0, 100, true, 100},
    {"WholeObjectOfUnknownSizeThatFits", Answer::kIgnoreRange, 40 * kKiB, kCacheUnknownSize, 0, 100, true, 100},
    {"WholeObjectOfUnknownSizeTooLarge", Answer::kIgnoreRange, kMiB, kCacheUnknownSize, 0, 100, false, 0},
    {"RangeStartingElsewhere", Answer::kWrongStart, kMiB, kMiB, 0, 100, false, 0},
    {"PartialWithoutContentRange", Answer::kNoContentRange, kMiB, kMiB, 0, 100, false, 0},
    {"NoConnection", Answer::kNoConnection, kMiB, kMiB, 0, 100, false, 0},
    // Cut short: the first half is good, the rest is a gap, not the end.
    {"CutShortIsNotTheEnd", Answer::kCutShort, kMiB, kMiB, 0, 200 * kKiB, false, 0},
    {"CutShortServesWhatArrived", Answer::kCutShort, kMiB, kMiB, 0, 100, true, 100},
    // Everything arrived before the drop: the end of the file is real.
    {"DropAfterTheLastByteIsTheEnd", Answer::kAllThenDrop, 300 * kKiB, 300 * kKiB, 0, 400 * kKiB, true, 300 * kKiB},
    {"RestartDiscardsTheFirstAttempt", Answer::kGarbageRestart, kMiB, kMiB, 0, 100 * kKiB, true, 100 * kKiB},
};

class CacheResponses : public testing::TestWithParam<std::tuple<Mode, ResponseCase>> {};

TEST_P(CacheResponses, OnlyTheRangeAskedForBecomesData) {
  const auto& [mode, c] = GetParam();
  qvtest::DebugCapture capture;
  TestFetcher fetcher(mode, c.object_size);
  // The answer is copied through an init capture because a C++17 lambda cannot capture the
  // structured binding c.
  fetcher.script = [answer = c.answer](const CacheBlock&, int) { return answer; };
  BlockCache cache(fetcher, "http://h/a.bin");
  Reader r{cache, {0, 0, c.known_size}};
  uint32_t got = 0;
  EXPECT_EQ(r.Read(c.pos, c.len, &got), c.ok);
  EXPECT_EQ(got, c.count);
  if (c.answer == Answer::kForbidden) {
    EXPECT_NE(capture.text().find("status 403"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CacheResponses,
                         testing::Combine(testing::Values(Mode::kNow, Mode::kThread),
                                          testing::ValuesIn(kResponseCases)),
                         [](const auto& info) {
                           return std::string(ModeName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
                         });

TEST(CacheResponses, ARangeCutShortIsFetchedAgainByTheNextRead) {
  TestFetcher fetcher(Mode::kNow, kMiB);
  // With no retries by the cache, the first read sees the cut-short attempt: 300K rounds up to [0,
  // 512K), of which 256K arrives, so the read fails at 256K.
  fetcher.script = [](const CacheBlock&, int attempt) { return attempt == 0 ? Answer::kCutShort : Answer::kRange; };
  BlockCache cache(fetcher, "http://h/a.bin");
  Reader r{cache, {0, 0, kMiB}};
  // The gap fails the read rather than passing for the end of the file;
  // the next read fetches the range again and joins both blocks.
  EXPECT_FALSE(r.Read(0, 300 * kKiB));
  uint32_t got = 0;
  EXPECT_TRUE(r.Read(0, 300 * kKiB, &got));
  EXPECT_EQ(got, 300 * kKiB);
  const Ranges asked = fetcher.submitted();
  // Only the missed range is counted, so ranges read ahead do not affect the check.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), Range(0, 2 * kBs)), 2);
}

// ---- retries issued by the cache ----

class CacheRetries : public testing::TestWithParam<Mode> {};

// The 200K object is smaller than a block, so it is fetched as one range and no read-ahead adds
// requests. A limit of 3 allows the first try plus three retries, four submissions in all. The end
// in the messages is exclusive: 200 * 1024 = 204800.
TEST_P(CacheRetries, ARangeFailingFourTimesGivesThreeWarningsAndOneError) {
  qvtest::DebugCapture capture;
  TestFetcher fetcher(GetParam(), 200 * kKiB, 3);
  fetcher.script = [](const CacheBlock&, int) { return Answer::kNoConnection; };
  BlockCache cache(fetcher, "s3://b/k");
  Reader r{cache, {0, 0, 200 * kKiB}};
  EXPECT_FALSE(r.Read(0, 100));
  EXPECT_EQ(fetcher.submitted(), Ranges(4, Range(0, 200 * kKiB)));
  int warnings = 0, errors = 0;
  for (const std::string& m : capture.messages()) {
    warnings += m.find("S3Warning: Retry read block 0-204800 Error: could not connect") != std::string::npos;
    errors += m.find("S3Error: Failure on read block 0-204800 Error: could not connect") != std::string::npos;
  }
  EXPECT_EQ(warnings, 3);
  EXPECT_EQ(errors, 1);
}

TEST_P(CacheRetries, ARangeThatSucceedsOnRetryReadsWhole) {
  qvtest::DebugCapture capture;
  TestFetcher fetcher(GetParam(), kMiB, 3);
  // Attempts 0 and 1 are cut short and attempt 2 is whole, which stays within the limit of 3, so
  // the same Read call must succeed. Attempts are counted per range, so a range read ahead goes
  // through its own two failures.
  fetcher.script = [](const CacheBlock&, int attempt) { return attempt < 2 ? Answer::kCutShort : Answer::kRange; };
  BlockCache cache(fetcher, "s3://b/k");
  Reader r{cache, {0, 0, kMiB}};
  uint32_t got = 0;
  EXPECT_TRUE(r.Read(0, 300 * kKiB, &got));
  EXPECT_EQ(got, 300 * kKiB);
  EXPECT_EQ(capture.text().find("S3Error"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Modes, CacheRetries, testing::Values(Mode::kNow, Mode::kPumped, Mode::kThread),
                         [](const auto& info) { return std::string(ModeName(info.param)); });

// ---- the Glacier restore hook ----

TEST(CacheRestore, AFailedRestoreFailsLaterBlocksAtOnceUntilDrained) {
  qvtest::DebugCapture capture;
  TestFetcher fetcher(Mode::kNow, 10 * kMiB);
  BlockCache cache(fetcher, "s3://b/k");
  Ranges asked;
  bool answer = false;
  // The hook gets the first and last byte inclusive, so block 0 arrives as 0 and 262143. It reads
  // answer by reference, which lets the test change the outcome later.
  cache.SetRestoreHook([&](uint64_t first, uint64_t last) {
    asked.emplace_back(first, last);
    return answer;
  });
  Reader r{cache, {0, 0, 10 * kMiB}};
  EXPECT_FALSE(r.Read(0, 100));
  EXPECT_FALSE(r.Read(5 * kMiB, 100));
  // Two reads failed but the hook was asked once: after the first failure the second block fails
  // without another restore request, and neither reaches the fetcher.
  EXPECT_EQ(asked, Ranges({{0, kBs - 1}}));
  EXPECT_TRUE(fetcher.submitted().empty());
  EXPECT_NE(capture.text().find("Glacier restore of bytes 0-262143 failed"), std::string::npos);

  cache.Drain();
  answer = true;
  EXPECT_TRUE(r.Read(0, 100));
  // After the drain the hook is asked again, once for the missed block and once for the block read
  // ahead.
  EXPECT_EQ(asked, Ranges({{0, kBs - 1}, {0, kBs - 1}, {kBs, 2 * kBs - 1}}));
  EXPECT_EQ(fetcher.submitted(), Ranges({{0, kBs}, {kBs, 2 * kBs}}));
}

// ---- drain ----

TEST(CacheDrain, ATransferStillRunningKeepsItsBlockAfterTheCacheIsGone) {
  TestFetcher fetcher(Mode::kThread, 10 * kMiB);
  {
    BlockCache cache(fetcher, "s3://b/k", std::chrono::milliseconds(20));
    Reader r{cache, {0, 0, 10 * kMiB}};
    ASSERT_TRUE(r.Read(0, 100));
    // Blocks 0 and 1 must both be complete before the gate closes; otherwise the read at kBs would
    // wait for a transfer that is being held.
    ASSERT_TRUE(fetcher.Idle());
    fetcher.SetGate(false);
    ASSERT_TRUE(r.Read(kBs, 100));  // starts [512K, 768K), held at the gate
    EXPECT_EQ(cache.pending_count(), 1u);
    // This fetcher refuses to cancel, so the drain gives up after its 20 ms and drops the block;
    // the queued job still owns it.
    cache.Drain();
    EXPECT_EQ(cache.block_count(), 0u);
    EXPECT_EQ(cache.last_fetched(), Range(0, 0));
  }
  // The cache is gone; the held transfers now write into their blocks.
  fetcher.SetGate(true);
  EXPECT_TRUE(fetcher.Idle());
}

TEST(CacheDrain, TransfersThatCanStopAreCancelledNotAwaited) {
  TestFetcher fetcher(Mode::kPumped, 10 * kMiB);
  fetcher.cancellable = true;
  BlockCache cache(fetcher, "http://h/a.bin", std::chrono::milliseconds(60000));
  Reader r{cache, {0, 0, 10 * kMiB}};
  ASSERT_TRUE(r.Read(0, 100));
  // The gate is still open, so a wait of zero is enough. Without this pump the read at kBs could
  // find its block still queued behind the closed gate.
  fetcher.Pump(std::chrono::milliseconds(0));  // finishes the read-ahead block
  fetcher.SetGate(false);
  ASSERT_TRUE(r.Read(kBs, 100));  // starts [512K, 768K), held at the gate
  cache.Drain();                  // would wait a minute if it waited
  EXPECT_EQ(fetcher.cancelled(), 1);
  EXPECT_EQ(cache.block_count(), 0u);
}

// ---- the reader and completions on another thread ----

TEST(CacheThreads, SequentialAndRandomReadsSeeOnlyTheObjectsBytes) {
  // Not a multiple of the block size, so the last block is a partial one.
  constexpr uint64_t kSize = 6 * kMiB + 12345;
  TestFetcher fetcher(Mode::kThread, kSize, 3);
  fetcher.script = [](const CacheBlock& b, int attempt) {
    // The first request for a range starting at a multiple of 768K is cut short; any repeat is
    // whole, so the retry limit of 3 always covers it.
    return attempt == 0 && b.start() % (3 * kBs) == 0 ? Answer::kCutShort : Answer::kRange;
  };
  BlockCache cache(fetcher, "s3://b/k");
  Reader r{cache, {0, 0, kSize}};
  std::mt19937_64 rng(42);
  for (uint64_t pos = 0; pos < kSize;) {
    const uint32_t len = 1 + static_cast<uint32_t>(rng() % (300 * kKiB));
    uint32_t got = 0;
    ASSERT_TRUE(r.Read(pos, len, &got)) << pos;
    ASSERT_EQ(got, std::min<uint64_t>(len, kSize - pos));
    // got is at least 1 here, since len is at least 1 and pos is below kSize, so the loop always
    // advances.
    pos += got;
  }
  for (int i = 0; i < 200; ++i) {
    const uint64_t pos = rng() % kSize;
    const uint32_t len = 1 + static_cast<uint32_t>(rng() % (64 * kKiB));
    uint32_t got = 0;
    ASSERT_TRUE(r.Read(pos, len, &got)) << pos;
    ASSERT_EQ(got, std::min<uint64_t>(len, kSize - pos));
  }
  // One above the mark is allowed because read-ahead evicts before it fetches, so its new block
  // can come on top of a full cache.
  EXPECT_LE(cache.block_count(), kCacheEvictionMark + 1);
}

}  // namespace
