/*
 * Checks events through the public calls: what waits return after a set, reset or pulse, which
 * blocked threads are released, and how multi-handle waits, bad arguments, shared names and
 * closing behave. A parameterised table covers the single-threaded state changes, and the later
 * tests start real threads. Those threads need a moment to block before the event is touched, so
 * the tests sleep briefly first, and finite timeouts keep a missed wake-up from hanging the run.
 * Where an error number is checked, it is read straight after the call that set it, before another
 * call can replace it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "qvutil.h"

namespace {

using namespace std::chrono_literals;

// The order matters: PrintTo uses the numeric value as an index into its name table.
enum class Op { kNone, kSet, kReset, kPulse };

struct StateCase {
  bool manual;
  bool initial;
  Op op;
  uint32_t first_wait;   // result of a zero-timeout wait after the op
  uint32_t second_wait;  // and of a second one
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StateCase. For example, {true, false, kPulse} prints as "manual-off-pulse".
void PrintTo(const StateCase& c, std::ostream* os) {
  static const char* ops[] = {"none", "set", "reset", "pulse"};
  *os << (c.manual ? "manual" : "auto") << (c.initial ? "-on-" : "-off-") << ops[static_cast<int>(c.op)];
}

class EventStateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(EventStateTest, WaitResultsAfterEachOperation) {
  const StateCase& c = GetParam();
  void* ev = qvOSCreateEvent(nullptr, c.manual, c.initial, nullptr);
  ASSERT_NE(ev, nullptr);
  switch (c.op) {
    case Op::kSet:
      EXPECT_EQ(qvOSSetEvent(ev), 1);
      break;
    case Op::kReset:
      EXPECT_EQ(qvOSResetEvent(ev), 1);
      break;
    case Op::kPulse:
      EXPECT_EQ(qvOSPulseEvent(ev), 1);
      break;
    case Op::kNone:
      break;
  }
  // The first wait may itself change the state, which is why a second one follows. After a set, an
  // auto-reset event gives 0 and then a timeout, while a manual-reset event gives 0 twice.
  EXPECT_EQ(qvOSWaitForEvent(ev, 0), c.first_wait);
  // A timed wait on an unsignalled event times out.
  EXPECT_EQ(qvOSWaitForEvent(ev, c.second_wait == QV_WAIT_TIMEOUT ? 20 : 0), c.second_wait);
  EXPECT_EQ(qvOSCloseEvent(ev), 1);
}

constexpr uint32_t T = QV_WAIT_TIMEOUT;
INSTANTIATE_TEST_SUITE_P(AutoAndManual, EventStateTest,
                         ::testing::Values(
                             // auto-reset: a satisfied wait resets it
                             StateCase{false, false, Op::kNone, T, T}, StateCase{false, true, Op::kNone, 0, T},
                             StateCase{false, false, Op::kSet, 0, T}, StateCase{false, true, Op::kReset, T, T},
                             StateCase{false, false, Op::kPulse, T, T}, StateCase{false, true, Op::kPulse, T, T},
                             // manual-reset: stays signalled until reset
                             StateCase{true, false, Op::kNone, T, T}, StateCase{true, true, Op::kNone, 0, 0},
                             StateCase{true, false, Op::kSet, 0, 0}, StateCase{true, true, Op::kReset, T, T},
                             StateCase{true, false, Op::kPulse, T, T}, StateCase{true, true, Op::kPulse, T, T}));

// Starts n threads that each wait once on `ev` and count how many got it.
struct Waiters {
  std::atomic<int> woken{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  // Returns once n threads have started and had 50 ms to block. The threads capture this, so the
  // object must stay in place until they end, and Join must run before destruction, because
  // destroying a joinable std::thread terminates the program.
  Waiters(void* ev, int n, uint32_t timeout) {
    for (int i = 0; i < n; i++)
      threads.emplace_back([this, ev, timeout] {
        // Counted before the wait begins, so reaching n proves that the threads run, not that they
        // are blocked. The sleep after the loop covers that gap.
        ready++;
        if (qvOSWaitForEvent(ev, timeout) == 0) woken++;
      });
    while (ready.load() < n) std::this_thread::yield();
    std::this_thread::sleep_for(50ms);  // let them block in the wait
  }
  void Join() {
    for (auto& t : threads) t.join();
  }
};

TEST(Events, AutoResetSetWakesExactlyOne) {
  void* ev = qvOSCreateEvent(nullptr, 0, 0, nullptr);
  // One waiter gets the event and the other three run into the 400 ms timeout, which is what lets
  // Join return.
  Waiters w(ev, 4, 400);
  qvOSSetEvent(ev);
  w.Join();
  EXPECT_EQ(w.woken.load(), 1);
  EXPECT_EQ(qvOSWaitForEvent(ev, 0), T) << "the event was consumed by the one waiter";
  qvOSCloseEvent(ev);
}

TEST(Events, PulseReleasesOnlyCurrentWaiters) {
  // With four blocked threads, a manual-reset pulse frees all 4 and an auto-reset pulse frees 1.
  struct {
    int manual;
    int expected;
  } cases[] = {{1, 4}, {0, 1}};
  for (const auto& c : cases) {
    void* ev = qvOSCreateEvent(nullptr, c.manual, 0, nullptr);
    Waiters w(ev, 4, 400);
    qvOSPulseEvent(ev);
    w.Join();
    EXPECT_EQ(w.woken.load(), c.expected) << "manual " << c.manual;
    EXPECT_EQ(qvOSWaitForEvent(ev, 0), T) << "a pulse leaves the event reset";
    qvOSCloseEvent(ev);
  }
}

TEST(Events, WaitAllTakesEveryObjectAtOnceOrNone) {
  // Only a starts signalled, so the first wait-all must time out without resetting it.
  void* a = qvOSCreateEvent(nullptr, 0, 1, nullptr);
  void* b = qvOSCreateEvent(nullptr, 0, 0, nullptr);
  void* both[] = {a, b};
  EXPECT_EQ(qvOSWaitForMultipleEvents(2, both, 1, 20), T);
  EXPECT_EQ(qvOSWaitForEvent(a, 0), 0u) << "a failed wait-all consumed nothing";
  // The check above consumed a, so it has to be signalled again for the next wait-all.
  qvOSSetEvent(a);

  // 99 marks a wait that has not returned yet. It must still be there after 30 ms, because b is
  // unsignalled.
  std::atomic<uint32_t> rc{99};
  std::thread t([&] { rc = qvOSWaitForMultipleEvents(2, both, 1, 2000); });
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(rc.load(), 99u);
  qvOSSetEvent(b);
  t.join();
  EXPECT_EQ(rc.load(), 0u);
  EXPECT_EQ(qvOSWaitForEvent(a, 0), T);
  EXPECT_EQ(qvOSWaitForEvent(b, 0), T);

  // Wait-any answers the lowest signalled index.
  void* c = qvOSCreateEvent(nullptr, 1, 1, nullptr);
  void* d = qvOSCreateEvent(nullptr, 1, 1, nullptr);
  void* any[] = {a, c, d};
  // The checks above left a reset, so index 0 is skipped, and c at index 1 wins over d at index 2.
  EXPECT_EQ(qvOSWaitForMultipleEvents(3, any, 0, 0), 1u);
  // A wait-all over the same handle twice is invalid.
  void* dup[] = {c, c};
  EXPECT_EQ(qvOSWaitForMultipleEvents(2, dup, 1, 0), QV_WAIT_FAILED);
  EXPECT_EQ(plat::GetLastError(), 87u);
  for (void* h : {a, b, c, d}) qvOSCloseEvent(h);
}

TEST(Events, BadArgumentsFail) {
  void* ev = qvOSCreateEvent(nullptr, 0, 0, nullptr);
  // The handles are valid, so a count of 65 can fail for nothing but its size.
  std::vector<void*> many(65, ev);
  struct {
    uint32_t count;
    void* const* handles;
    uint32_t error;
  } cases[] = {{0, many.data(), 87}, {65, many.data(), 87}, {1, nullptr, 87}};
  for (const auto& c : cases) {
    EXPECT_EQ(qvOSWaitForMultipleEvents(c.count, c.handles, 0, 0), QV_WAIT_FAILED);
    EXPECT_EQ(plat::GetLastError(), c.error);
  }
  // Repeated handles are accepted for a wait-any, unlike the wait-all over duplicates in the
  // previous test.
  EXPECT_EQ(qvOSWaitForMultipleEvents(64, many.data(), 0, 0), T) << "64 handles are allowed";

  void* bogus = reinterpret_cast<void*>(0x12345);
  EXPECT_EQ(qvOSWaitForEvent(bogus, 0), QV_WAIT_FAILED);
  EXPECT_EQ(plat::GetLastError(), 6u);
  EXPECT_EQ(qvOSSetEvent(bogus), 0);
  EXPECT_EQ(qvOSCloseEvent(ev), 1);
  EXPECT_EQ(qvOSCloseEvent(ev), 0) << "a closed handle is gone";
  EXPECT_EQ(qvOSWaitForEvent(nullptr, 0), QV_WAIT_FAILED);
}

TEST(Events, NamedEventsShareOneObject) {
  void* a = qvOSCreateEvent(nullptr, 1, 0, "qv-test-event");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(plat::GetLastError(), 0u);
  // Asks for auto-reset although the name already belongs to a manual-reset event. The call still
  // returns a handle, and error 183 reports that the object existed before.
  void* b = qvOSCreateEvent(nullptr, 0, 0, "qv-test-event");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(plat::GetLastError(), 183u);
  void* c = qvOSOpenEvent(0x1F0003, 0, "qv-test-event");
  ASSERT_NE(c, nullptr);
  EXPECT_NE(a, b);
  qvOSSetEvent(c);
  EXPECT_EQ(qvOSWaitForEvent(a, 0), 0u);
  // Had the auto-reset request taken effect, the wait on a would have consumed the signal and this
  // one would time out.
  EXPECT_EQ(qvOSWaitForEvent(b, 0), 0u) << "same manual-reset object";

  EXPECT_EQ(qvOSOpenEvent(0, 0, "qv-no-such-event"), nullptr);
  EXPECT_EQ(plat::GetLastError(), 2u);
  qvOSCloseEvent(a);
  qvOSCloseEvent(b);
  qvOSCloseEvent(c);
  // The last close removes the name.
  EXPECT_EQ(qvOSOpenEvent(0, 0, "qv-test-event"), nullptr);
}

TEST(Events, ClosingAHandleWhileAnotherThreadWaitsIsSafe) {
  void* ev = qvOSCreateEvent(nullptr, 0, 0, "qv-close-race");
  // A second handle is needed because ev is closed before the event is set.
  void* other = qvOSOpenEvent(0, 0, "qv-close-race");
  std::atomic<uint32_t> rc{99};
  std::thread t([&] { rc = qvOSWaitForEvent(ev, 2000); });
  std::this_thread::sleep_for(30ms);
  qvOSCloseEvent(ev);  // the waiter keeps the object alive
  qvOSSetEvent(other);
  t.join();
  EXPECT_EQ(rc.load(), 0u);
  qvOSCloseEvent(other);
}

}  // namespace
