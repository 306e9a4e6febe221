/*
 * Runs the library's thread, wait and exit calls against real kernel threads and checks both their
 * answers and their side effects. The small routines near the top return, exit from a nested frame
 * or through a handle, or park on an event, and they work on a Shared record that lives on the
 * test's stack. A test starts one of them, steers it by its suspend count or by the gate event,
 * waits on the handle and then reads the exit code. The record and its gate must stay alive for as
 * long as the thread uses them.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/fault.h"
#include "platform/last_error.h"
#include "qvutil.h"
#include "support/debug_capture.h"

namespace qv_threads {
// Declared by hand in the test, so the namespace, name and parameter must match the library's
// definition or the test does not link.
const char* CreateErrorTextForTest(int err);
}

namespace {

using namespace std::chrono_literals;
void* const kNone = reinterpret_cast<void*>(intptr_t{-1});
// Resolved by whichever thread passes it, so the same value means a different thread in each
// caller.
void* const kSelf = reinterpret_cast<void*>(intptr_t{-2});

// Fields written while both sides run are atomic. The gate is a plain pointer because a test
// stores it before it creates the thread, and the thread just reads it.
struct Shared {
  std::atomic<int> ran{0};
  std::atomic<uint32_t> tid{0};
  std::atomic<bool> unwound{false};
  std::atomic<bool> swallowed{false};
  // Filled in after creation returns, so a thread that reads it has to be created suspended.
  std::atomic<void*> own{nullptr};
  void* gate = nullptr;  // an event the thread waits on
};

// The id is stored before the count is raised, so a test that sees a count of one can also rely on
// the id.
uint32_t Record(void* p) {
  auto* s = static_cast<Shared*>(p);
  s->tid = qvOSGetCurrentThreadId();
  s->ran++;
  return 3;
}

// Raises the count before it blocks, so a test spinning on the count knows the thread has started.
// The ten-second limit lets the thread end even if a failed test never opens the gate; the exit
// code is 4 either way.
uint32_t WaitGate(void* p) {
  auto* s = static_cast<Shared*>(p);
  s->ran++;
  qvOSWaitForEvent(s->gate, 10000);
  return 4;
}

// Its destructor is the witness that the stack was unwound: if the thread ended without running
// destructors, the flag would stay false.
struct Unwind {
  Shared* s;
  ~Unwind() { s->unwound = true; }
};

// Ends the thread from inside a try block with a catch-all. The pass-through macro has to stand
// before the catch-all because handlers are tried in order, and the witness sits outside the try
// block, so it is destroyed as the frame is left.
QV_CATCHES_FORCED_UNWIND void Deep(Shared* s, uint32_t code) {
  Unwind u{s};
  try {
    qvOSExitThread(code);
  }
  QV_PASS_FORCED_UNWIND
  catch (...) {
    s->swallowed = true;
  }
}

// The 99 is reached just when the exit call comes back, so the exit code alone tells the two
// outcomes apart: 7 for a real exit, 99 for a call that returned. The two routines below use the
// same sign.
uint32_t ExitDeep(void* p) {
  Deep(static_cast<Shared*>(p), 7);
  return 99;
}

uint32_t ExitSpecificSelfPseudo(void* p) {
  static_cast<Shared*>(p)->ran++;
  qvOSExitSpecificThread(qvOSGetCurrentThread(), 9);
  return 99;
}

// Needs its handle in the record before it runs. With no handle there yet, the exit call would
// treat null as no thread and return, and the code would be 99 instead of 11.
uint32_t ExitSpecificOwnHandle(void* p) {
  auto* s = static_cast<Shared*>(p);
  qvOSExitSpecificThread(s->own.load(), 11);
  return 99;
}

// Starts `fn` and waits for it to end; answers its exit code.
uint32_t RunToEnd(qvOSThreadProc fn, Shared* s, uint32_t flags = 0) {
  void* h = qvOSCreateThread(nullptr, 0, fn, s, flags, nullptr, "test");
  EXPECT_NE(h, nullptr);
  // Must come before the resume below, since a thread created suspended may read the handle at
  // once.
  s->own = h;
  if (flags & QV_CREATE_SUSPENDED) {
    // Resuming answers the previous suspend count, so 1 means that this call let the thread go.
    EXPECT_EQ(qvOSResumeThread(h), 1u);
  }
  EXPECT_EQ(qvOSWaitForEvent(h, 10000), QV_WAIT_OBJECT_0);
  // A value that no routine here returns, so a read that stored nothing cannot pass for an exit
  // code.
  uint32_t code = 12345;
  EXPECT_EQ(qvOSGetExitCodeThread(h, &code), 1);
  EXPECT_EQ(qvOSCloseThread(h, "test"), 1);
  return code;
}

TEST(Threads, ExitCodesOfEveryWayToEnd) {
  struct {
    const char* what;
    qvOSThreadProc fn;
    uint32_t flags;
    uint32_t code;
  } cases[] = {{"return", Record, 0, 3},
               {"qvOSExitThread in a nested frame", ExitDeep, 0, 7},
               {"exit through the pseudo handle", ExitSpecificSelfPseudo, 0, 9},
               {"exit through its own handle", ExitSpecificOwnHandle, QV_CREATE_SUSPENDED, 11}};
  for (const auto& c : cases) {
    Shared s;
    EXPECT_EQ(RunToEnd(c.fn, &s, c.flags), c.code) << c.what;
  }
  // The records of the loop are gone, so the nested exit runs once more on a record that can be
  // examined afterwards.
  Shared s;
  RunToEnd(ExitDeep, &s);
  EXPECT_TRUE(s.unwound) << "destructors run as the thread ends";
  EXPECT_FALSE(s.swallowed) << "the catch-all let the unwind through";
}

// The second callable supplies the result when the first one throws. The end of a thread must not
// count as such a throw: the expected code is 13, while a guard that caught it would give 99 and
// set the flag.
uint32_t ExitInGuard(void* p) {
  auto* s = static_cast<Shared*>(p);
  return qv_fault::Guard([]() -> uint32_t { qvOSExitThread(13); },
                         [s]() -> uint32_t {
                           s->swallowed = true;
                           return 99;
                         });
}

TEST(Threads, GuardPassesTheThreadEndAndCatchesOrdinaryExceptions) {
  Shared s;
  EXPECT_EQ(RunToEnd(ExitInGuard, &s), 13u);
  EXPECT_FALSE(s.swallowed);
  // A thrown object and a thrown int both lead to the second callable, giving 2 and 3; without a
  // throw the first one's 4 is kept.
  EXPECT_EQ(qv_fault::Guard([]() -> int { throw std::runtime_error("x"); }, [] { return 2; }), 2);
  EXPECT_EQ(qv_fault::Guard([]() -> int { throw 5; }, [] { return 3; }), 3);
  EXPECT_EQ(qv_fault::Guard([] { return 4; }, [] { return 3; }), 4);
}

// Follows the suspend count through its whole life. Creation leaves 1, the extra suspension
// answers 1 and makes it 2, the resumes answer 2 and then 1, and the routine starts just at the
// second one. A resume after the end answers 0.
TEST(Threads, SuspendedThreadDoesNotRunBeforeResume) {
  Shared s;
  uint32_t tid = 0;
  void* h = qvOSCreateThread(nullptr, 0, Record, &s, QV_CREATE_SUSPENDED, &tid, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(tid, 0u);
  // A failed creation stores 1 as the id, so that value is ruled out as well as zero.
  EXPECT_NE(tid, 1u);
  EXPECT_EQ(qvOSSuspendThread(h), 1u) << "a second suspension of a thread that never ran";
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(s.ran.load(), 0);
  uint32_t code = 0;
  EXPECT_EQ(qvOSGetExitCodeThread(h, &code), 1);
  EXPECT_EQ(code, QV_STILL_ACTIVE);
  EXPECT_EQ(qvOSWaitForEvent(h, 20), QV_WAIT_TIMEOUT);
  EXPECT_EQ(qvOSResumeThread(h), 2u);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(s.ran.load(), 0) << "still suspended once";
  EXPECT_EQ(qvOSResumeThread(h), 1u);
  EXPECT_EQ(qvOSWaitForEvent(h, 10000), QV_WAIT_OBJECT_0);
  EXPECT_EQ(s.ran.load(), 1);
  EXPECT_EQ(s.tid.load(), tid) << "the id is the kernel thread id";
  EXPECT_EQ(qvOSResumeThread(h), 0u);
  qvOSCloseThread(h, nullptr);
}

TEST(Threads, HandleAndThreadOutliveEachOther) {
  Shared s;
  s.gate = qvOSCreateEvent(nullptr, 1, 0, nullptr);
  void* h = qvOSCreateThread(nullptr, 64 * 1024, WaitGate, &s, 0, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  while (s.ran.load() == 0) std::this_thread::yield();
  EXPECT_EQ(qvOSCloseThread(h, nullptr), 1) << "closed while it runs";
  void* done = qvOSCreateThread(nullptr, 0, Record, &s, 0, nullptr, nullptr);
  qvOSSetEvent(s.gate);
  ASSERT_EQ(qvOSWaitForEvent(done, 10000), QV_WAIT_OBJECT_0);
  // Gives the kernel thread time to disappear, so that the answers below have to come from what
  // the handle itself keeps.
  std::this_thread::sleep_for(20ms);
  uint32_t code = 0;
  EXPECT_EQ(qvOSGetExitCodeThread(done, &code), 1) << "the handle of an ended thread still answers";
  EXPECT_EQ(code, 3u);
  EXPECT_EQ(qvOSWaitForEvent(done, 0), QV_WAIT_OBJECT_0) << "and stays signalled";
  qvOSCloseThread(done, nullptr);
  qvOSCloseEvent(s.gate);
}

// Goes through the three states a target can be in. An ended thread keeps its own code (3, not the
// 5 passed in), one that has not started is ended with the given code, and a running one is
// refused with an error and a message.
TEST(Threads, TerminateEndsOnlyWhatIsSafeToEnd) {
  qvtest::DebugCapture capture;
  Shared ended;
  void* h = qvOSCreateThread(nullptr, 0, Record, &ended, 0, nullptr, nullptr);
  qvOSWaitForEvent(h, 10000);
  EXPECT_EQ(qvOSTerminateThread(h, 5), 3u) << "an ended thread answers its exit code";
  qvOSCloseThread(h, nullptr);

  Shared never;
  void* suspended = qvOSCreateThread(nullptr, 0, Record, &never, QV_CREATE_SUSPENDED, nullptr, nullptr);
  EXPECT_NE(qvOSTerminateThread(suspended, 6), 0u);
  EXPECT_EQ(qvOSWaitForEvent(suspended, 10000), QV_WAIT_OBJECT_0);
  uint32_t code = 0;
  qvOSGetExitCodeThread(suspended, &code);
  EXPECT_EQ(code, 6u);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(never.ran.load(), 0) << "the routine never ran";
  qvOSCloseThread(suspended, nullptr);

  Shared running;
  running.gate = qvOSCreateEvent(nullptr, 1, 0, nullptr);
  void* live = qvOSCreateThread(nullptr, 0, WaitGate, &running, 0, nullptr, nullptr);
  while (running.ran.load() == 0) std::this_thread::yield();
  // Cleared before each refused call, so the text found afterwards can come just from that call.
  capture.clear();
  EXPECT_EQ(qvOSTerminateThread(live, 8), 0u);
  EXPECT_EQ(plat::GetLastError(), 50u);
  EXPECT_NE(capture.text().find("ERROR(qvThread): qvOSTerminateThread()"), std::string::npos) << capture.text();
  capture.clear();
  EXPECT_EQ(qvOSSuspendThread(live), 0xFFFFFFFFu);
  EXPECT_EQ(plat::GetLastError(), 50u);
  EXPECT_NE(capture.text().find("ERROR(qvThread): qvOSSuspendThread()"), std::string::npos) << capture.text();
  capture.clear();
  qvOSExitSpecificThread(live, 1);  // another thread: the caller goes on
  EXPECT_EQ(plat::GetLastError(), 87u);
  EXPECT_NE(capture.text().find("qvOSExitSpecificThread"), std::string::npos);
  EXPECT_EQ(qvOSWaitForEvent(live, 0), QV_WAIT_TIMEOUT) << "and the other thread runs on";
  // The refused calls must have left no trace: once the gate opens, the thread ends by itself with
  // 4 and not with the 8 or the 1 passed above.
  qvOSSetEvent(running.gate);
  EXPECT_EQ(qvOSWaitForEvent(live, 10000), QV_WAIT_OBJECT_0);
  qvOSGetExitCodeThread(live, &code);
  EXPECT_EQ(code, 4u);
  qvOSCloseThread(live, nullptr);
  qvOSCloseEvent(running.gate);
}

TEST(Threads, GuardedWrappersTreatZeroAndMinusOneAsNoThread) {
  for (void* h : {static_cast<void*>(nullptr), kNone}) {
    EXPECT_EQ(qvOSResumeThread(h), 0u);
    EXPECT_EQ(qvOSGetThreadPriority(h), 0);
    EXPECT_EQ(qvOSSetThreadPriority(h, 0), 0);
    EXPECT_EQ(qvOSSetThreadPriorityBoost(h, 1), 0);
    EXPECT_EQ(qvOSSetThreadAffinityMask(h, 1), 0u);
    EXPECT_EQ(qvOSTerminateThread(h, 1), 0u);
    // Starts at 77 to show that the call writes a zero even though it reports failure.
    uint32_t code = 77;
    EXPECT_EQ(qvOSGetExitCodeThread(h, &code), 0);
    EXPECT_EQ(code, 0u);
    qvOSExitSpecificThread(h, 1);  // returns
  }
  // The pseudo handle -2 is passed on: it names the calling thread.
  EXPECT_EQ(qvOSGetCurrentThread(), kSelf);
  EXPECT_EQ(qvOSResumeThread(kSelf), 0u);
  EXPECT_NE(qvOSGetThreadPriority(kSelf), 0x7FFFFFFF);
  EXPECT_EQ(qvOSSetThreadPriorityBoost(kSelf, 1), 1);
  uint32_t code = 0;
  EXPECT_EQ(qvOSGetExitCodeThread(kSelf, &code), 1);
  EXPECT_EQ(code, QV_STILL_ACTIVE);
  EXPECT_EQ(qvOSGetCurrentThreadId(), static_cast<uint32_t>(gettid()));
  void* bogus = reinterpret_cast<void*>(0x7777);
  // A handle that is neither null, -1 nor known is an error and answers all bits set, unlike the
  // two values above, which quietly answer 0.
  EXPECT_EQ(qvOSResumeThread(bogus), 0xFFFFFFFFu);
  EXPECT_EQ(plat::GetLastError(), 6u);
}

TEST(Threads, PriorityAndAffinityApplyToTheThread) {
  // Priorities are read relative to a normal process: under `nice` every
  // thread starts below normal already.
  errno = 0;
  // A priority of -1 is a valid answer, so errno, cleared above, is what separates it from a
  // failure.
  if (getpriority(PRIO_PROCESS, 0) != 0 && errno == 0) GTEST_SKIP() << "the test runs under nice";
  Shared s;
  s.gate = qvOSCreateEvent(nullptr, 1, 0, nullptr);
  void* h = qvOSCreateThread(nullptr, 0, WaitGate, &s, 0, nullptr, nullptr);
  while (s.ran.load() == 0) std::this_thread::yield();
  EXPECT_EQ(qvOSGetThreadPriority(h), 0);
  // Lowering needs no privilege.
  for (int p : {-1, -2, -15}) {
    EXPECT_EQ(qvOSSetThreadPriority(h, p), 1) << p;
    EXPECT_EQ(qvOSGetThreadPriority(h), p);
  }
  EXPECT_EQ(qvOSGetThreadPriority(kSelf), 0) << "the caller keeps its own priority";
  EXPECT_EQ(qvOSSetThreadPriority(h, 7), 0);
  EXPECT_EQ(plat::GetLastError(), 87u);

  cpu_set_t set;
  sched_getaffinity(0, sizeof set, &set);
  // Takes the first processor this process may run on, since processor 0 can be excluded. If 2 and
  // 3 are allowed, the mask becomes 4. The search stops at 64 because the mask has 64 bits.
  int cpu = 0;
  while (cpu < 64 && !CPU_ISSET(cpu, &set)) cpu++;
  ASSERT_LT(cpu, 64);
  const uint64_t one = uint64_t{1} << cpu;
  EXPECT_NE(qvOSSetThreadAffinityMask(h, one), 0u);
  EXPECT_EQ(qvOSSetThreadAffinityMask(h, one), one) << "the previous mask";
  // An empty mask would leave the thread nowhere to run and is refused.
  EXPECT_EQ(qvOSSetThreadAffinityMask(h, 0), 0u);
  qvOSSetEvent(s.gate);
  qvOSWaitForEvent(h, 10000);
  EXPECT_EQ(qvOSGetThreadPriority(h), 0x7FFFFFFF) << "an ended thread's id may be reused";
  qvOSCloseThread(h, nullptr);
  qvOSCloseEvent(s.gate);
}

TEST(Threads, StartFailuresAreReported) {
  qvtest::DebugCapture capture;
  uint32_t tid = 0;
  // Without a routine no thread is made, yet the id is still written, as 1.
  EXPECT_EQ(qvOSCreateThread(nullptr, 0, nullptr, nullptr, 0, &tid, nullptr), nullptr);
  EXPECT_EQ(tid, 1u);
  EXPECT_EQ(capture.text(), "ERROR(qvThread): \nCreate Thread Error - Invalid Argument or stack size\n");
  struct {
    int err;
    const char* text;
  } cases[] = {{11, "\nCreate Thread Error - Too many threads"},
               {12, "\nCreate Thread Error - ENOMEM"},
               {13, "\nCreate Thread Error - Insufficentt resources"},
               {22, "\nCreate Thread Error - Invalid Argument or stack size"},
               {1, "\nCreate Thread Error - Unknown Error"}};
  // The comparison is exact, so the leading line break and the spelling in the table must match
  // the library's texts.
  for (const auto& c : cases) EXPECT_STREQ(qv_threads::CreateErrorTextForTest(c.err), c.text);
}

// Every kind of handle in one wait: the index of the signalled one, a
// time-out, or a failure.
TEST(Waits, ResultsOverEveryKindOfHandle) {
  Shared s;
  void* ended = qvOSCreateThread(nullptr, 0, Record, &s, 0, nullptr, nullptr);
  qvOSWaitForEvent(ended, 10000);
  Shared blocked;
  // Left suspended through the whole table, so it counts as a thread that has not ended until it
  // is resumed at the bottom.
  void* running = qvOSCreateThread(nullptr, 0, Record, &blocked, QV_CREATE_SUSPENDED, nullptr, nullptr);
  void* unset = qvOSCreateEvent(nullptr, 1, 0, nullptr);
  void* set = qvOSCreateEvent(nullptr, 1, 1, nullptr);
  void* empty = qvOSCreateSemaphore(nullptr, 0, 1, nullptr);
  void* full = qvOSCreateSemaphore(nullptr, 1, 1, nullptr);
  void* bogus = reinterpret_cast<void*>(0x5555);
  // The rows run in order and share their handles. The first wait on the full semaphore takes its
  // single count, which is why the next row with the same handle times out. With several handles
  // signalled, the lowest index wins: the ended thread at 1 comes before the set event at 2.
  struct {
    const char* what;
    std::vector<void*> handles;
    int all;
    uint32_t result;
  } cases[] = {
      {"ended thread", {ended}, 0, 0},
      {"running thread", {running}, 0, 0x102},
      {"set event", {set}, 0, 0},
      {"empty semaphore", {empty}, 0, 0x102},
      {"second of three", {unset, ended, set}, 0, 1},
      {"third of three", {unset, empty, set}, 0, 2},
      {"all of event and thread", {set, ended}, 1, 0},
      {"not all", {set, running}, 1, 0x102},
      {"semaphore taken", {full}, 0, 0},
      {"semaphore then empty", {full}, 0, 0x102},
      {"bogus handle", {set, bogus}, 0, 0xFFFFFFFF},
      {"the caller itself", {kSelf}, 0, 0x102},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qvOSWaitForMultipleEvents(static_cast<uint32_t>(c.handles.size()), c.handles.data(), c.all, 10), c.result)
        << c.what;
  EXPECT_EQ(qvOSWaitForSingleSemaphore(ended, 0), 0u) << "every wait serves every kind";
  qvOSResumeThread(running);
  EXPECT_EQ(qvOSWaitForEvent(running, 10000), 0u);
  // The close call for events also has to accept threads and semaphores.
  for (void* h : {ended, running, unset, set, empty, full}) EXPECT_EQ(qvOSCloseEvent(h), 1);
}

}  // namespace
