/*
 * Tests the locking primitives: interlocked operations, critical sections, the process-wide OpenGL
 * lock, and semaphores with and without names. The contention tests let several threads update
 * shared counters and compare the totals, since a lost update makes the sum too small. Other tests
 * sleep to let a thread block, then check how many are let through. Named semaphores are also
 * shared with a forked child and with a freshly started copy of this program, which runs ChildSide
 * and is steered by an environment variable.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/last_error.h"
#include "qvutil.h"
#include "support/debug_capture.h"

namespace {

using namespace std::chrono_literals;

TEST(Interlocked, ResultsAndTargets) {
  enum Op { kInc, kDec, kXchg, kCmpXchg };
  // The value field matters only to the two exchanges and comparand only to the compare-exchange;
  // other rows hold 0 there. Increment and decrement return the new value and wrap around, so 0
  // minus 1 gives 0xFFFFFFFF, while the exchanges return the old one.
  struct {
    Op op;
    uint32_t start;
    int32_t value;
    uint32_t comparand;
    uint32_t result;
    uint32_t after;
  } cases[] = {
      {kInc, 7, 0, 0, 8, 8},          {kDec, 7, 0, 0, 6, 6},     {kDec, 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF},
      {kInc, 0xFFFFFFFF, 0, 0, 0, 0}, {kXchg, 7, 3, 0, 7, 3},    {kXchg, 7, -1, 0, 7, 0xFFFFFFFF},
      {kCmpXchg, 5, 9, 4, 5, 5},      {kCmpXchg, 5, 9, 5, 5, 9},
  };
  for (const auto& c : cases) {
    volatile uint32_t target = c.start;
    uint32_t r = 0;
    switch (c.op) {
      case kInc:
        r = qvOSInterlockedIncrement(&target);
        break;
      case kDec:
        r = qvOSInterlockedDecrement(&target);
        break;
      case kXchg:
        r = qvOSInterlockedExchange(&target, c.value);
        break;
      case kCmpXchg:
        r = qvOSInterlockedCompareExchange(&target, c.value, c.comparand);
        break;
    }
    EXPECT_EQ(r, c.result) << "op " << c.op << " on " << c.start;
    // The result alone cannot tell whether a compare-exchange stored anything. From 5, comparands
    // 4 and 5 both return 5, but the target ends as 5 in the first case and 9 in the second.
    EXPECT_EQ(target, c.after) << "op " << c.op << " on " << c.start;
  }
  // Both halves are nonzero and differ, so an operation that handled only 32 bits would show up.
  volatile uint64_t p = 0x1122334455667788ull;
  EXPECT_EQ(qvOSInterlockedExchangePointer(&p, 0xAABBCCDD00000001ull), 0x1122334455667788ull);
  EXPECT_EQ(p, 0xAABBCCDD00000001ull);
  EXPECT_EQ(qvOSInterlockedCompareExchangePointer(&p, 5, 0xAABBCCDD00000000ull), 0xAABBCCDD00000001ull);
  EXPECT_EQ(p, 0xAABBCCDD00000001ull) << "no exchange when the comparand differs in the low half";
  EXPECT_EQ(qvOSInterlockedCompareExchangePointer(&p, 5, 0xAABBCCDD00000001ull), 0xAABBCCDD00000001ull);
  EXPECT_EQ(p, 5u);
}

TEST(Interlocked, ConcurrentUpdatesLoseNothing) {
  volatile uint32_t counter = 0;
  volatile uint32_t spin = 0;  // a lock built from compare-exchange
  // A plain variable on purpose: its total is right only if the spin lock really excludes the
  // other threads and makes their writes visible. In the lock, 0 means free and 1 means held, and
  // a thread owns it when the compare-exchange returns 0.
  uint64_t guarded = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; i++) {
        qvOSInterlockedIncrement(&counter);
        // True for 5000 of the 20000 rounds, so 8 threads add 40000 to guarded and 160000 to
        // counter.
        if (i % 4 == 0) {
          while (qvOSInterlockedCompareExchange(&spin, 1, 0) != 0) std::this_thread::yield();
          guarded++;
          qvOSInterlockedExchange(&spin, 0);
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 160000u);
  EXPECT_EQ(guarded, 40000u);
}

TEST(CriticalSections, RecursiveAndExclusive) {
  QV_CRITICAL_SECTION cs;
  ASSERT_EQ(qvOSInitializeCriticalSection(&cs), 1);
  EXPECT_EQ(qvOSEnterCriticalSection(&cs), 1);
  EXPECT_EQ(qvOSEnterCriticalSection(&cs), 1) << "re-entrant";
  std::atomic<int> other{-1};
  // The try has to come from another thread, because the owner would simply enter again. Joining
  // at once makes the result ready for the next line.
  std::thread([&] { other = qvOSTryEnterCriticalSection(&cs); }).join();
  EXPECT_EQ(other.load(), 0);
  // Two enters need two leaves, so this one must not let the other thread in.
  qvOSLeaveCriticalSection(&cs);
  std::thread([&] { other = qvOSTryEnterCriticalSection(&cs); }).join();
  EXPECT_EQ(other.load(), 0) << "still held once";
  qvOSLeaveCriticalSection(&cs);

  uint64_t total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; i++) {
        // Inside a thread, ASSERT returns from the lambda only, so a failed enter ends that
        // thread's loop without touching total.
        ASSERT_EQ(qvOSEnterCriticalSection(&cs), 1);
        total++;
        qvOSLeaveCriticalSection(&cs);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(total, 40000u);
  qvOSDeleteCriticalSection(&cs);
}

TEST(CriticalSections, DamagedSectionsAreReportedAndRefused) {
  // Collects the debug output, so the test can check that a refused enter also reports itself.
  qvtest::DebugCapture capture;
  QV_CRITICAL_SECTION deleted;
  qvOSInitializeCriticalSection(&deleted);
  qvOSDeleteCriticalSection(&deleted);
  QV_CRITICAL_SECTION zeroed;
  std::memset(&zeroed, 0, sizeof zeroed);
  QV_CRITICAL_SECTION garbage;
  std::memset(&garbage, 0xA5, sizeof garbage);
  for (QV_CRITICAL_SECTION* cs : {&deleted, &zeroed, &garbage, static_cast<QV_CRITICAL_SECTION*>(nullptr)}) {
    // Drops text from the previous section, so the message found below must come from this enter.
    capture.clear();
    EXPECT_EQ(qvOSEnterCriticalSection(cs), 0);
    EXPECT_EQ(plat::GetLastError(), 6u);
    EXPECT_NE(capture.text().find("ERROR(qvThread): qvOSEnterCriticalSection()"), std::string::npos);
    EXPECT_EQ(qvOSTryEnterCriticalSection(cs), 0);
    qvOSLeaveCriticalSection(cs);  // nothing to leave: harmless
  }
}

TEST(OpenGLLock, ReentrantProcessWideAndSafeBeforeFirstUse) {
  qvOSUnlockOpenGL();  // before any lock: nothing happens
  // Counts the threads inside the lock. fetch_add returns the earlier value, so anything but 0
  // means that two threads held the lock together.
  std::atomic<int> inside{0};
  std::vector<std::thread> first;
  for (int t = 0; t < 8; t++)
    first.emplace_back([&] {
      qvOSLockOpenGL();
      EXPECT_EQ(inside.fetch_add(1), 0);
      inside.fetch_sub(1);
      qvOSUnlockOpenGL();
    });
  for (auto& t : first) t.join();

  // Taken twice by this thread, so the waiter may get in only after the second unlock.
  qvOSLockOpenGL();
  qvOSLockOpenGL();
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    qvOSLockOpenGL();
    got = true;
    qvOSUnlockOpenGL();
  });
  // Gives the waiter time to reach the lock. The sleep after the first unlock gives it the chance
  // to enter too early, if it could.
  std::this_thread::sleep_for(30ms);
  qvOSUnlockOpenGL();
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(got.load()) << "held once more";
  qvOSUnlockOpenGL();
  waiter.join();
  EXPECT_TRUE(got.load());
}

TEST(Semaphores, CountsWithAMaximum) {
  void* s = qvOSCreateSemaphore(nullptr, 2, 3, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(qvOSWaitForSingleSemaphore(s, 0), 0u);
  EXPECT_EQ(qvOSWaitForSingleSemaphore(s, 0), 0u);
  EXPECT_EQ(qvOSWaitForSingleSemaphore(s, 10), 0x102u);
  int32_t prev = -5;
  // The count was drained to 0, which is what prev reports, and is now 2.
  EXPECT_EQ(qvOSReleaseSemaphore(s, 2, &prev), 1);
  EXPECT_EQ(prev, 0);
  // 2 plus 2 would pass the maximum of 3, so the whole release is refused. The release of 1 that
  // follows succeeds, which shows that nothing was added here.
  EXPECT_EQ(qvOSReleaseSemaphore(s, 2, &prev), 0) << "past the maximum";
  EXPECT_EQ(plat::GetLastError(), 298u);
  EXPECT_EQ(qvOSReleaseSemaphore(s, 1, nullptr), 1);
  EXPECT_EQ(qvOSReleaseSemaphore(s, 0, nullptr), 0);
  EXPECT_EQ(plat::GetLastError(), 87u);

  // A release wakes as many waiters as it adds.
  EXPECT_EQ(qvOSWaitForSingleSemaphore(s, 0), 0u);
  // Three waits take the count from 3 to 0, so the threads started next have to block.
  EXPECT_EQ(qvOSWaitForSingleSemaphore(s, 0), 0u);
  EXPECT_EQ(qvOSWaitForSingleSemaphore(s, 0), 0u);
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; i++)
    threads.emplace_back([&] {
      if (qvOSWaitForSingleSemaphore(s, 500) == 0) woken++;
    });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(qvOSReleaseSemaphore(s, 2, &prev), 1);
  for (auto& t : threads) t.join();
  // Three threads wait but 2 counts were released, so the third gives up after 500 ms.
  EXPECT_EQ(woken.load(), 2);
  EXPECT_EQ(qvOSCloseSemaphore(s), 1);

  // The maximum must be at least 1 and the initial count must lie between 0 and the maximum. Each
  // row breaks one of these rules.
  struct {
    int32_t initial, maximum;
  } bad[] = {{0, 0}, {2, 1}, {-1, 3}, {0, -4}};
  for (const auto& b : bad) {
    EXPECT_EQ(qvOSCreateSemaphore(nullptr, b.initial, b.maximum, nullptr), nullptr);
    EXPECT_EQ(plat::GetLastError(), 87u);
  }
}

// Repeats the path under which a named semaphore is expected to appear, with the user id as part
// of it. The caller must pass the name already escaped.
std::string ShmPath(const std::string& name) { return "/dev/shm/qvutil-" + std::to_string(getuid()) + "-sem-" + name; }

TEST(NamedSemaphores, OneObjectPerNameAndGoneAfterTheLastClose) {
  // The process id keeps runs that overlap from sharing a semaphore.
  const std::string name = "qv-test-" + std::to_string(getpid());
  void* a = qvOSCreateSemaphore(nullptr, 1, 5, name.c_str());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(plat::GetLastError(), 0u);
  EXPECT_EQ(access(ShmPath(name).c_str(), F_OK), 0);
  // The "Global\" prefix leads to the same object. It exists already, so the requested count and
  // maximum of 4 have no effect.
  void* b = qvOSCreateSemaphore(nullptr, 4, 4, ("Global\\" + name).c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(plat::GetLastError(), 183u);
  void* c = qvOSOpenSemaphore(0x1F0003, 0, name.c_str());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(qvOSWaitForSingleSemaphore(b, 0), 0u) << "the first creator's count";
  // The one count from the first creation was taken through b, so c finds nothing left.
  EXPECT_EQ(qvOSWaitForSingleSemaphore(c, 0), 0x102u);
  int32_t prev = -1;
  // Filling the empty semaphore with 5 works only under the first creator's maximum, since b asked
  // for 4.
  EXPECT_EQ(qvOSReleaseSemaphore(a, 5, &prev), 1);
  EXPECT_EQ(prev, 0);
  EXPECT_EQ(qvOSReleaseSemaphore(c, 1, nullptr), 0) << "the first creator's maximum";
  for (void* h : {a, b, c}) EXPECT_EQ(qvOSCloseSemaphore(h), 1);
  EXPECT_NE(access(ShmPath(name).c_str(), F_OK), 0);
  EXPECT_EQ(qvOSOpenSemaphore(0, 0, name.c_str()), nullptr);
  EXPECT_EQ(plat::GetLastError(), 2u);

  // Any byte may be in a name; it never becomes a path of its own.
  void* odd = qvOSCreateSemaphore(nullptr, 0, 1, "../a/b c%");
  ASSERT_NE(odd, nullptr);
  // Slash, space and percent become %2F, %20 and %25, while the dots stay. The name therefore
  // remains one file name and cannot climb to another folder.
  EXPECT_EQ(access(ShmPath("..%2Fa%2Fb%20c%25").c_str(), F_OK), 0);
  qvOSCloseSemaphore(odd);
  EXPECT_EQ(qvOSCreateSemaphore(nullptr, 0, 1, std::string(300, 'x').c_str()), nullptr);
  EXPECT_EQ(plat::GetLastError(), 206u);
  // A name held by an event is not a semaphore.
  void* ev = qvOSCreateEvent(nullptr, 0, 0, "qv-test-event-name");
  EXPECT_EQ(qvOSCreateSemaphore(nullptr, 0, 1, "qv-test-event-name"), nullptr);
  EXPECT_EQ(plat::GetLastError(), 6u);
  qvOSCloseEvent(ev);
}

// The other side of CrossProcess.ExecChildOpensByName: a process of its own
// (not a fork) that opens the semaphore by name and releases it.
TEST(NamedSemaphores, ChildSide) {
  // Set by ExecChildOpensByName for the process it starts. In an ordinary run it is absent and the
  // test is skipped.
  const char* name = getenv("QVTEST_SEM_CHILD");
  if (name == nullptr) GTEST_SKIP() << "runs only as the child of another test";
  void* s = qvOSOpenSemaphore(0, 0, name);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(qvOSWaitForSingleSemaphore(s, 0), 0u) << "the count made by the parent";
  ASSERT_EQ(qvOSReleaseSemaphore(s, 2, nullptr), 1);
  qvOSCloseSemaphore(s);
}

TEST(NamedSemaphores, SharedWithAForkedChild) {
  const std::string name = "qv-fork-" + std::to_string(getpid());
  // One semaphore per direction, so neither process can take back the count it has just released.
  void* to_child = qvOSCreateSemaphore(nullptr, 0, 10, (name + "-down").c_str());
  void* to_parent = qvOSCreateSemaphore(nullptr, 0, 10, (name + "-up").c_str());
  ASSERT_NE(to_child, nullptr);
  ASSERT_NE(to_parent, nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child waits through the handle it got from fork but opens the other semaphore by name,
    // so both ways of sharing are tried.
    void* up = qvOSOpenSemaphore(0, 0, (name + "-up").c_str());
    // Bit 0 of the exit code reports a failed wait and bit 1 a failed open or release.
    int rc = qvOSWaitForSingleSemaphore(to_child, 10000) == 0 ? 0 : 1;
    if (up == nullptr || qvOSReleaseSemaphore(up, 1, nullptr) != 1) rc |= 2;
    // Leaves without exit handlers or flushing stdio, which would otherwise repeat output buffered
    // before the fork.
    _exit(rc);
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(qvOSReleaseSemaphore(to_child, 1, nullptr), 1);
  EXPECT_EQ(qvOSWaitForSingleSemaphore(to_parent, 10000), 0u) << "released by the child";
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(qvOSWaitForSingleSemaphore(to_child, 0), 0x102u) << "the child took the count";
  qvOSCloseSemaphore(to_child);
  qvOSCloseSemaphore(to_parent);
}

TEST(NamedSemaphores, ExecChildOpensByName) {
  const std::string name = "qv-exec-" + std::to_string(getpid());
  void* s = qvOSCreateSemaphore(nullptr, 1, 3, name.c_str());
  ASSERT_NE(s, nullptr);
  char exe[4096];
  // readlink adds no terminator, so one byte is kept free and the string is ended by hand.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  // The quotes keep a path with spaces as one argument. The filter must match the suite and name
  // of ChildSide.
  std::string cmd = std::string("\"") + exe + "\" --gtest_filter=NamedSemaphores.ChildSide";
  std::string env = "QVTEST_SEM_CHILD=" + name;
  std::string block = env + '\0' + std::string("PATH=/usr/bin:/bin") + '\0' + '\0';
  QV_PROCESS_INFORMATION pi{};
  ASSERT_EQ(qvOSCreateProcess(nullptr, cmd.data(), nullptr, nullptr, 0, 0, block.data(), nullptr, nullptr, &pi), 1);
  EXPECT_EQ(qvOSWaitForEvent(pi.process, 60000), 0u);
  uint32_t code = 99;
  qvOSGetExitCodeThread(pi.thread, &code);
  // A skipped test also exits with 0, so this alone does not prove that the child did its part.
  // The counts checked next do.
  EXPECT_EQ(code, 0u);
  // The count started at 1, the child took 1 and released 2, so two waits succeed and the third
  // times out.
  EXPECT_EQ(qvOSWaitForSingleSemaphore(s, 0), 0u);
  EXPECT_EQ(qvOSWaitForSingleSemaphore(s, 0), 0u);
  EXPECT_EQ(qvOSWaitForSingleSemaphore(s, 0), 0x102u);
  qvOSCloseEvent(pi.process);
  qvOSCloseThread(pi.thread, nullptr);
  qvOSCloseSemaphore(s);
}

}  // namespace
