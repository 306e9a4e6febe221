/*
 * Exercises named shared memory within one process, across forks and with a newly started program.
 * The usual path is to build a name, open it for a record and a view, check the bytes, close the
 * record, and look in /dev/shm to see whether the name still exists. The name must last until its
 * last record is closed, and the next open must then get zeroed memory. Forked children report
 * through exit codes, since a failed gtest check there would not reach the parent.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "qvutil.h"

namespace {

// The process id keeps test programs that run side by side apart. A forked child has another id,
// so a name to be shared must be built before the fork.
std::string Unique(const char* what) { return std::string("qv-smem-") + what + "-" + std::to_string(getpid()); }

// The name goes in as the file name has it, so a slash must already be written as %2F.
std::string ShmPath(const std::string& name) { return "/dev/shm/qvutil-" + std::to_string(getuid()) + "-map-" + name; }

bool AllZero(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; i++)
    if (b[i] != 0) return false;
  return true;
}

// Runs fn in a forked child and answers its exit status (0: all went well).
template <class Fn>
int InChild(Fn fn) {
  const pid_t pid = fork();
  // _exit skips the exit handlers and stdio buffers copied from the parent, which would otherwise
  // run or print a second time. Only the low 8 bits of the result survive.
  if (pid == 0) _exit(fn());
  int status = -1;
  // A failed fork, a failed wait and a child killed by a signal all give -1, which no exit status
  // from 0 to 255 can equal.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(SharedMemory, NewNamesAreZeroedAndOpenOnesKeepTheirContents) {
  const std::string name = Unique("keep");
  void* view = nullptr;
  void* a = qvOSSMemOpen(name.c_str(), 0, 8192, &view);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(AllZero(view, 8192));
  std::memcpy(view, "hello", 6);
  // 8186 plus 6 is 8192, so this reaches the very last byte of the mapping; the terminator is left
  // out.
  std::memcpy(static_cast<char*>(view) + 8186, "tail!", 6);

  void* view2 = nullptr;
  void* b = qvOSSMemOpen(("Global\\" + name).c_str(), 7, 4096, &view2);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(view2, view) << "a view of its own";
  EXPECT_STREQ(static_cast<char*>(view2), "hello");
  std::memcpy(view2, "HELLO", 5);
  EXPECT_STREQ(static_cast<char*>(view), "HELLO") << "the same memory";

  void* too_big = nullptr;
  EXPECT_EQ(qvOSSMemOpen(name.c_str(), 0, 8193, &too_big), nullptr) << "larger than the open mapping";
  EXPECT_EQ(plat::GetLastError(), 5u);

  EXPECT_EQ(qvOSSMemClose(a), 0);
  EXPECT_STREQ(static_cast<char*>(view2), "HELLO") << "still open through the other record";
  EXPECT_EQ(access(ShmPath(name).c_str(), F_OK), 0);
  EXPECT_EQ(qvOSSMemClose(b), 0);
  EXPECT_NE(access(ShmPath(name).c_str(), F_OK), 0) << "gone with its last user";

  void* c = qvOSSMemOpen(name.c_str(), 0, 8192, &view);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(AllZero(view, 8192)) << "the name is new again";
  qvOSSMemClose(c);
}

TEST(SharedMemory, BadArguments) {
  void* view = reinterpret_cast<void*>(1);
  EXPECT_EQ(qvOSSMemOpen(nullptr, 0, 64, &view), nullptr);
  EXPECT_EQ(qvOSSMemOpen("x", 0, 64, nullptr), nullptr);
  EXPECT_EQ(qvOSSMemOpen("", 0, 64, &view), nullptr);
  EXPECT_EQ(qvOSSMemOpen(Unique("zero").c_str(), 0, 0, &view), nullptr);
  EXPECT_EQ(plat::GetLastError(), 87u);
  EXPECT_EQ(qvOSSMemOpen(std::string(300, 'n').c_str(), 0, 64, &view), nullptr);
  EXPECT_EQ(plat::GetLastError(), 206u);
  EXPECT_EQ(view, reinterpret_cast<void*>(1)) << "nothing stored on failure";
  EXPECT_EQ(qvOSSMemClose(nullptr), 0);

  // Any byte may be in a name; it never becomes a path of its own.
  const std::string odd = "../" + Unique("odd") + "/x";
  void* r = qvOSSMemOpen(odd.c_str(), 0, 64, &view);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(access(ShmPath("..%2F" + Unique("odd") + "%2Fx").c_str(), F_OK), 0);
  qvOSSMemClose(r);
}

// The pipes fix the order: the child fills the memory and signals, the parent opens it, reads,
// writes one byte and signals back, and only then may the child close. If the child closed before
// the parent's open, the name would be gone and the parent would get zeroed memory.
TEST(SharedMemory, SharedWithAnotherProcess) {
  const std::string name = Unique("fork");
  int to_parent[2], to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child makes the memory, fills it and keeps it open until told.
    void* view = nullptr;
    void* r = qvOSSMemOpen(name.c_str(), 0, 1 << 20, &view);
    if (r == nullptr) _exit(1);
    std::memset(view, 0xA5, 1 << 20);
    char go = 1;
    if (write(to_parent[1], &go, 1) != 1 || read(to_child[0], &go, 1) != 1) _exit(2);
    const int rc = static_cast<unsigned char*>(view)[12345] == 0x5A ? 0 : 3;  // the parent's write
    qvOSSMemClose(r);
    _exit(rc);
  }
  char go = 0;
  ASSERT_EQ(read(to_parent[0], &go, 1), 1);
  void* view = nullptr;
  void* r = qvOSSMemOpen(name.c_str(), 0, 1 << 20, &view);
  ASSERT_NE(r, nullptr);
  const auto* b = static_cast<unsigned char*>(view);
  EXPECT_EQ(b[0], 0xA5);
  EXPECT_EQ(b[(1 << 20) - 1], 0xA5) << "the contents the other process wrote";
  static_cast<unsigned char*>(view)[12345] = 0x5A;
  ASSERT_EQ(write(to_child[1], &go, 1), 1);
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(access(ShmPath(name).c_str(), F_OK), 0) << "the parent still has it open";
  qvOSSMemClose(r);
  EXPECT_NE(access(ShmPath(name).c_str(), F_OK), 0);
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
}

// The child holds a copy of the record made by the fork, but the open belongs to the parent:
// closing the copy answers 0 and must take away neither the name nor the contents.
TEST(SharedMemory, AForkedChildClosingAnInheritedRecordLeavesItOpen) {
  const std::string name = Unique("inherit");
  void* view = nullptr;
  void* r = qvOSSMemOpen(name.c_str(), 0, 4096, &view);
  ASSERT_NE(r, nullptr);
  std::memcpy(view, "parent", 7);
  EXPECT_EQ(InChild([&] { return qvOSSMemClose(r) == 0 ? 0 : 1; }), 0);
  EXPECT_EQ(access(ShmPath(name).c_str(), F_OK), 0);
  // Another process still finds the parent's contents.
  EXPECT_EQ(InChild([&] {
              // Opens by name instead of using the inherited view, which would show the contents
              // even if the name were gone.
              void* v = nullptr;
              void* c = qvOSSMemOpen(name.c_str(), 0, 4096, &v);
              return c != nullptr && std::strcmp(static_cast<char*>(v), "parent") == 0 ? 0 : 1;
            }),
            0);
  qvOSSMemClose(r);
  EXPECT_NE(access(ShmPath(name).c_str(), F_OK), 0);
}

// A process that ends without closing leaves nothing that a later open
// takes for live memory.
TEST(SharedMemory, MemoryOfAnEndedProcessIsNotReused) {
  const std::string name = Unique("crash");
  EXPECT_EQ(InChild([&] {
              void* v = nullptr;
              if (qvOSSMemOpen(name.c_str(), 0, 4096, &v) == nullptr) return 1;
              // A nonzero fill, so that old contents would be noticed by the zero check below.
              std::memset(v, 0x77, 4096);
              return 0;  // ends without qvOSSMemClose
            }),
            0);
  EXPECT_EQ(access(ShmPath(name).c_str(), F_OK), 0) << "left behind";
  void* view = nullptr;
  void* r = qvOSSMemOpen(name.c_str(), 0, 4096, &view);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(AllZero(view, 4096)) << "nobody had it open: it starts new";
  qvOSSMemClose(r);
  EXPECT_NE(access(ShmPath(name).c_str(), F_OK), 0);
}

// Processes opening and closing one name at once: every open succeeds, two
// records open at once in a process see one memory, and the name is gone
// after the last close.
TEST(SharedMemory, ConcurrentOpensAndCloses) {
  const std::string name = Unique("race");
  std::vector<pid_t> kids;
  for (int k = 0; k < 4; k++) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < 300; i++) {
        void* v1 = nullptr;
        void* v2 = nullptr;
        void* a = qvOSSMemOpen(name.c_str(), 0, 4096, &v1);
        void* b = qvOSSMemOpen(name.c_str(), 0, 4096, &v2);
        if (a == nullptr || b == nullptr) _exit(1);
        __atomic_add_fetch(static_cast<uint32_t*>(v1), 1, __ATOMIC_SEQ_CST);
        // The second view must show at least the addition just made through the first; zero would
        // mean that the two opens got different memory. The exact count is not compared, because
        // the other processes add to it too.
        if (__atomic_load_n(static_cast<uint32_t*>(v2), __ATOMIC_SEQ_CST) == 0) _exit(2);
        qvOSSMemClose(a);
        qvOSSMemClose(b);
      }
      _exit(0);
    }
    kids.push_back(pid);
  }
  // The children must have ended before the name is checked, as a running one may still hold it
  // open.
  for (pid_t pid : kids) {
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_NE(access(ShmPath(name).c_str(), F_OK), 0);
}

// The other side of SharedMemory.ExecChildSeesTheContents: a program of its
// own (not a fork) that opens the memory by name and answers in it.
TEST(SharedMemory, ChildSide) {
  const char* name = getenv("QVTEST_SMEM_CHILD");
  if (name == nullptr) GTEST_SKIP() << "runs only as the child of another test";
  void* view = nullptr;
  void* r = qvOSSMemOpen(name, 0, 4096, &view);
  ASSERT_NE(r, nullptr);
  ASSERT_STREQ(static_cast<char*>(view), "from the parent");
  // Offset 100 lies clear of the greeting, which takes 16 bytes with its terminator.
  std::strcpy(static_cast<char*>(view) + 100, "from the child");
  qvOSSMemClose(r);
}

TEST(SharedMemory, ExecChildSeesTheContents) {
  const std::string name = Unique("exec");
  void* view = nullptr;
  void* r = qvOSSMemOpen(name.c_str(), 0, 4096, &view);
  ASSERT_NE(r, nullptr);
  std::strcpy(static_cast<char*>(view), "from the parent");
  char exe[4096];
  // readlink adds no terminator, so one byte is kept back for it.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  std::string cmd = std::string("\"") + exe + "\" --gtest_filter=SharedMemory.ChildSide";
  // The block is a run of NAME=value strings, each closed by a null character, with an empty
  // string at the end. The nulls are added as single characters because a literal would be cut at
  // its first one.
  const std::string block = "QVTEST_SMEM_CHILD=" + name + '\0' + "PATH=/usr/bin:/bin" + '\0' + '\0';
  QV_PROCESS_INFORMATION pi{};
  ASSERT_EQ(qvOSCreateProcess(nullptr, cmd.data(), nullptr, nullptr, 0, 0, const_cast<char*>(block.data()), nullptr,
                              nullptr, &pi),
            1);
  EXPECT_EQ(qvOSWaitForEvent(pi.process, 60000), 0u);
  uint32_t code = 99;
  qvOSGetExitCodeThread(pi.thread, &code);
  // A skipped ChildSide would also exit with 0, so it is the reply checked next that shows the
  // child really opened the memory.
  EXPECT_EQ(code, 0u);
  EXPECT_STREQ(static_cast<char*>(view) + 100, "from the child");
  qvOSCloseEvent(pi.process);
  qvOSCloseThread(pi.thread, nullptr);
  qvOSSMemClose(r);
}

}  // namespace
