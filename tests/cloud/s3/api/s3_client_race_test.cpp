// Asynchronous requests racing their client's destruction and the loop's
// shutdown (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/s3/api/client.h"
#include "cloud/s3/api/event_loop.h"
#include "s3_test_support.h"
#include "servers/harness.h"

namespace {

// Fires batches of asynchronous 64 KiB range requests at a local nginx and checks that each one
// completes, even when the client is destroyed, its last reference is dropped on the loop thread,
// or the loop is shut down. The fixture serves one file of 'r' bytes, and Block(i) names its i-th
// block. Completions run on the loop thread and report to a shared Tally, which sorts outcomes
// under a lock while the test thread waits on it with a time limit. The tests call s3api::Init
// before they make a client and pair it with one s3api::Shutdown.
constexpr size_t kBlock = 65536;
constexpr int kBlocks = 16;

// Completions counted against a bound, never waited on without one.
struct Tally {
  std::mutex mu;
  std::condition_variable cv;
  // Add raises exactly one of the four outcome counters together with done, so done equals their
  // sum.
  int done = 0, ok = 0, shut = 0, not_started = 0, other = 0;
  void Add(const s3api::GetObjectOutcome& o, const char* data) {
    std::lock_guard<std::mutex> lock(mu);
    // The buffers start zeroed, so an 'r' at both ends shows the block was filled to its last
    // byte. A success with a wrong length or wrong bytes matches neither error branch and lands in
    // other.
    if (o.ok() && o.result().bytes_received == kBlock && data[0] == 'r' && data[kBlock - 1] == 'r')
      ++ok;
    else if (!o.ok() && o.error().exception_name == "ClientShutdown")
      ++shut;
    else if (!o.ok() && o.error().exception_name == "ClientNotStarted")
      ++not_started;
    else
      ++other;
    ++done;
    cv.notify_all();
  }
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> lock(mu);
    // Returns false after 60 seconds, so a lost completion fails the test instead of hanging it.
    // The predicate is checked before sleeping, so completions that came earlier still count.
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return done >= n; });
  }
};

class S3AsyncRace : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::EnsureTestCa();
    // The process id keeps test processes running side by side out of each other's folders.
    root_ = std::filesystem::temp_directory_path() / ("s3race." + std::to_string(getpid()));
    std::filesystem::create_directories(root_ / "media");
    // The temporary stream is flushed and closed at the end of this statement, so the full 1 MiB
    // is on disk before nginx starts.
    std::ofstream(root_ / "media" / "clip.mxf") << std::string(kBlock * kBlocks, 'r');
    nginx_ = qvtest::StartNginx(false, root_.string());
  }
  void TearDown() override {
    nginx_.Stop();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::filesystem::remove_all(root_, ec);
  }
  s3api::GetObjectRequest Block(int i) const {
    // Both ends are inclusive: block 1 is bytes=65536-131071. The file holds blocks 0 to 15 only,
    // so callers with larger counters take them modulo kBlocks.
    return {"media", "clip.mxf", "bytes=" + std::to_string(i * kBlock) + "-" + std::to_string(i * kBlock + kBlock - 1)};
  }
  std::filesystem::path root_;
  qvtest::Server nginx_;
};

TEST_F(S3AsyncRace, ClientsDestroyedWhileTheirRequestsRun) {
  ASSERT_TRUE(s3api::Init());
  auto tally = std::make_shared<Tally>();
  const int kRounds = 12;
  // Buffers outlive every completion (they are the caller's to keep).
  std::vector<std::vector<char>> buffers(kRounds * kBlocks, std::vector<char>(kBlock));
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      // Thread t takes rounds t, t+3, t+6 and t+9, so no two threads use the same slice of
      // buffers.
      for (int round = t; round < kRounds; round += 3) {
        auto client = std::make_unique<s3api::Client>(s3test::ConfigFor(nginx_), s3api::Credentials{});
        for (int i = 0; i < kBlocks; ++i) {
          char* data = buffers[round * kBlocks + i].data();
          client->GetObjectAsync(Block(i), data, kBlock,
                                 [tally, data](const s3api::GetObjectOutcome& o) { tally->Add(o, data); });
        }
        client.reset();  // while its requests are in flight
      }
    });
  }
  // Joining ends the submissions only. Completions may still be writing into the buffers, which is
  // why the wait follows.
  for (auto& th : threads) th.join();
  ASSERT_TRUE(tally->WaitFor(kRounds * kBlocks));
  // Destroying a client must not cancel its requests: all 192 have to succeed.
  EXPECT_EQ(tally->ok, kRounds * kBlocks);
  s3api::Shutdown();
}

TEST_F(S3AsyncRace, CompletionsReissueWhileTheLastReferenceGoesAway) {
  // As the block cache's retry does: a completion starts the next request
  // from the loop thread; the client goes when the chain ends there.
  ASSERT_TRUE(s3api::Init());
  auto tally = std::make_shared<Tally>();
  struct Chain {
    std::shared_ptr<s3api::Client> client;
    int left = 0;
  };
  const int kChains = 6, kLinks = 5;
  std::vector<std::shared_ptr<Chain>> chains;
  std::vector<std::vector<char>> buffers(kChains, std::vector<char>(kBlock));
  for (int c = 0; c < kChains; ++c) {
    auto chain = std::make_shared<Chain>();
    chain->client = std::make_shared<s3api::Client>(s3test::ConfigFor(nginx_), s3api::Credentials{});
    chain->left = kLinks;
    // One buffer serves a whole chain, because a link starts only after the one before it has
    // completed.
    char* data = buffers[c].data();
    // The function holds a shared pointer to itself so that it can pass itself on; the cycle must
    // be cut at the end of the chain or chain and function would leak.
    auto step = std::make_shared<std::function<void(const s3api::GetObjectOutcome&)>>();
    *step = [chain, step, tally, data, this](const s3api::GetObjectOutcome& o) {
      tally->Add(o, data);
      // left goes 5, 4, 3, 2, 1, 0 over five completions, so the chain asks for blocks 0, 4, 3, 2,
      // 1 and then stops.
      if (--chain->left > 0) {
        chain->client->GetObjectAsync(Block(chain->left), data, kBlock, *step);
      } else {
        chain->client.reset();  // destroyed on the loop thread
        *step = nullptr;        // ends the self-reference
      }
    };
    chain->client->GetObjectAsync(Block(0), data, kBlock, *step);
  }
  ASSERT_TRUE(tally->WaitFor(kChains * kLinks));
  EXPECT_EQ(tally->ok, kChains * kLinks);
  s3api::Shutdown();
}

TEST_F(S3AsyncRace, ShutdownCompletesEveryRequestExactlyOnce) {
  // Repeating the round shows that Init works again after a complete Shutdown.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(s3api::Init());
    auto tally = std::make_shared<Tally>();
    std::vector<std::vector<char>> buffers(kBlocks * 4, std::vector<char>(kBlock));
    {
      s3api::ClientConfig config = s3test::ConfigFor(nginx_);
      config.max_connections = 2;  // most wait in the queue when the loop stops
      s3api::Client client(config, {});
      for (int i = 0; i < kBlocks * 4; ++i) {
        char* data = buffers[i].data();
        // 64 requests share 16 blocks of the file, but each has its own buffer.
        client.GetObjectAsync(Block(i % kBlocks), data, kBlock,
                              [tally, data](const s3api::GetObjectOutcome& o) { tally->Add(o, data); });
      }
    }
    s3api::Shutdown();  // returns after the loop has ended
    std::lock_guard<std::mutex> lock(tally->mu);
    // No wait is needed before reading the counts, since Shutdown has already seen the loop end.
    // All requests were handed over before it, so none may count as not started.
    EXPECT_EQ(tally->done, kBlocks * 4);
    EXPECT_EQ(tally->ok + tally->shut, kBlocks * 4);
    EXPECT_EQ(tally->other, 0);
  }
  EXPECT_EQ(s3api::UseCount(), 0);
}

TEST_F(S3AsyncRace, SynchronousCallsFromManyThreadsShareOneClient) {
  ASSERT_TRUE(s3api::Init());
  s3api::Client client(s3test::ConfigFor(nginx_), {});
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<char> data(kBlock);
      for (int i = 0; i < 10; ++i) {
        auto out = client.GetObject(Block((t * 10 + i) % kBlocks), data.data(), data.size());
        // Adds 1 for a good read and 0 otherwise; 4 threads with 10 reads make the 40 expected
        // below.
        good += out.ok() && out.result().bytes_received == kBlock && data[0] == 'r';
        if (i == 5) client.GetObjectAsync(Block(i), nullptr, 0, nullptr);  // mixed with the loop's work
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 40);
  // 44 requests over at most 8 connections means that connections are reused between threads.
  EXPECT_LE(client.state()->connections_opened.load(), 8u);
  s3api::Shutdown();
}

TEST_F(S3AsyncRace, ShutdownFromACompletion) {
  ASSERT_TRUE(s3api::Init());
  auto tally = std::make_shared<Tally>();
  std::vector<std::vector<char>> buffers(kBlocks, std::vector<char>(kBlock));
  std::atomic<bool> first{true};
  s3api::Client client(s3test::ConfigFor(nginx_), {});
  for (int i = 0; i < kBlocks; ++i) {
    char* data = buffers[i].data();
    client.GetObjectAsync(Block(i), data, kBlock, [tally, data, &first](const s3api::GetObjectOutcome& o) {
      // exchange returns true to one caller only, so the single Init is matched by a single
      // Shutdown.
      if (first.exchange(false)) s3api::Shutdown();  // must not wait for its own thread
      tally->Add(o, data);
    });
  }
  // Shutdown ran inside a completion and did not wait for the loop, so the test has to wait for
  // the remaining completions itself.
  ASSERT_TRUE(tally->WaitFor(kBlocks));
  std::lock_guard<std::mutex> lock(tally->mu);
  // A request handed over after the first completion shut the loop down
  // completes at once as not started; every request completes exactly once.
  EXPECT_EQ(tally->ok + tally->shut + tally->not_started, kBlocks);
  EXPECT_EQ(tally->other, 0);
  EXPECT_EQ(s3api::UseCount(), 0);
}

}  // namespace
