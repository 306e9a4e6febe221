/*
 * Tests command-line splitting and the process calls, mostly by running real programs such as
 * python3, sh and sleep and judging them by their exit codes. The splitting tests call
 * plat::SplitCommandLine directly, against fixed answers and against quoting produced by Python.
 * The process tests go through qvOSCreateProcess and keep the returned handles in a Child, which
 * waits, reads the exit code and closes them. The rest covers errors, priority classes, process
 * enumeration and the module list, partly on this process itself.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "qvutil.h"

namespace {

// The pseudo-handle for the calling process. A test below checks that qvOSGetCurrentProcess
// returns this same value.
void* const kSelf = reinterpret_cast<void*>(intptr_t{-1});

// Known answers of the Windows C runtime's argument rules.
TEST(CommandLine, SplitsByTheWindowsRules) {
  // Backslashes are special only in front of a quote, where pairs collapse to one and an odd one
  // left over makes the quote literal. So a\\\"b becomes a\"b, while in a\\\\"b c" four
  // backslashes become two and the quote opens a quoted part. A doubled quote inside quotes yields
  // one literal quote, as in a"b"" c d, which gives the single argument ab" c d.
  struct {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {R"(prog "a b c" d e)", {"prog", "a b c", "d", "e"}},
      {R"(prog "ab\"c" "\\" d)", {"prog", "ab\"c", "\\", "d"}},
      {R"(prog a\\\b d"e f"g h)", {"prog", "a\\\\\\b", "de fg", "h"}},
      {R"(prog a\\\"b c d)", {"prog", "a\\\"b", "c", "d"}},
      {R"(prog a\\\\"b c" d e)", {"prog", "a\\\\b c", "d", "e"}},
      {R"(prog a"b"" c d)", {"prog", "ab\" c d"}},
      {R"("C:\Program Files\x.exe" -v)", {"C:\\Program Files\\x.exe", "-v"}},
      {R"(c:\dir\prog.exe a\b)", {"c:\\dir\\prog.exe", "a\\b"}},
      {"prog   \t spaced  ", {"prog", "spaced"}},
      {R"(prog "")", {"prog", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::SplitCommandLine(c.line), c.args) << c.line;
}

// Python's own quoting of argument lists for Windows, split back.
TEST(CommandLine, RoundTripsPythonsWindowsQuoting) {
  // For each case the script prints the quoted command line, a NUL, the original arguments joined
  // by \x01, and a newline. These separators do not occur in the arguments, which do contain
  // spaces, quotes, tabs and backslashes.
  const char* script =
      "import subprocess,sys\n"
      "cases=[['p','a b','c'],['p','x\\\\','y\\\\\\\\'],['p','q\"u','\\\\\"'],['p','','t\\tab'],"
      "['p','\\\\\\\\server\\\\share\\\\'],['p','a\\\\\\\\\"b c']]\n"
      "for c in cases: sys.stdout.write(subprocess.list2cmdline(c)+'\\x00'+'\\x01'.join(c)+'\\n')\n";
  char path[] = "/tmp/qvtest-cmdline-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, script, strlen(script)), static_cast<ssize_t>(strlen(script)));
  close(fd);
  // The deleter is pclose, so the pipe is closed and the interpreter reaped even when an assertion
  // leaves the test early.
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(("python3 " + std::string(path)).c_str(), "r"), pclose);
  ASSERT_NE(p, nullptr);
  char buf[4096];
  // fread keeps reading until the buffer is full or the stream ends, so one call collects the
  // output as long as it fits in 4096 bytes.
  size_t n = fread(buf, 1, sizeof buf, p.get());
  std::string out(buf, n);
  int lines = 0;
  for (size_t pos = 0; pos < out.size();) {
    size_t end = out.find('\n', pos);
    std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    size_t z = line.find('\0');
    ASSERT_NE(z, std::string::npos);
    std::vector<std::string> expect;
    std::string rest = line.substr(z + 1);
    // Splits on \x01 and keeps empty pieces: the case 'p', '', 't<tab>ab' has two separators in a
    // row and must give three arguments, the middle one empty.
    for (size_t a = 0;;) {
      size_t b = rest.find('\x01', a);
      expect.push_back(rest.substr(a, b == std::string::npos ? std::string::npos : b - a));
      if (b == std::string::npos) break;
      a = b + 1;
    }
    EXPECT_EQ(plat::SplitCommandLine(line.substr(0, z).c_str()), expect) << line.substr(0, z);
    lines++;
  }
  // Without this count, a missing python3 would give empty output and the loop would pass without
  // checking anything.
  EXPECT_EQ(lines, 6);
  unlink(path);
}

// Owns the two handles of a started process. They stay null when creation fails, and the
// destructor then has nothing to close.
struct Child {
  QV_PROCESS_INFORMATION pi{};
  ~Child() {
    if (pi.process) qvOSCloseEvent(pi.process);
    if (pi.thread) qvOSCloseThread(pi.thread, nullptr);
  }
  // The exit code once the child has ended.
  uint32_t Finish() {
    EXPECT_EQ(qvOSWaitForEvent(pi.process, 20000), 0u);
    // A value no test expects, so an exit code that was never written shows up as a failure.
    uint32_t code = 12345;
    EXPECT_EQ(qvOSGetExitCodeThread(pi.thread, &code), 1);
    return code;
  }
};

TEST(Processes, StartWithArgumentsEnvironmentAndFolderWithoutAShell) {
  // The child checks what it was given and answers by its exit code.
  std::string cmd =
      R"CMD(python3 -c "import os,sys; sys.exit(0 if sys.argv[1:]==['a b','c\"d','$HOME;x'] and os.getcwd()=='/tmp' and os.environ.get('QVX')=='1 2' else 5)"
      "a b" c\"d $HOME;x)CMD";
  // The block is a run of NUL-terminated NAME=value strings closed by one more NUL. It is built by
  // appending characters because a plain literal would be cut at its first NUL.
  std::string env = std::string("QVX=1 2") + '\0' + "PATH=/usr/local/bin:/usr/bin:/bin" + '\0' + '\0';
  Child c;
  // The child must see $HOME;x unchanged. A shell would expand the variable and split at the
  // semicolon, and the child would then exit with 5.
  ASSERT_EQ(qvOSCreateProcess(nullptr, cmd.data(), nullptr, nullptr, 0, 0, env.data(), "/tmp", nullptr, &c.pi), 1);
  EXPECT_NE(c.pi.process_id, 0u);
  EXPECT_EQ(c.pi.thread_id, c.pi.process_id);
  EXPECT_EQ(c.Finish(), 0u);

  // Covers a program path alone, a command line alone, both together, and a path written with
  // backslashes.
  struct {
    const char* app;
    const char* cmd;
    uint32_t code;
  } cases[] = {{"/bin/false", nullptr, 1},
               {nullptr, "false", 1},
               {"/bin/sh", "sh -c \"exit 3\"", 3},
               {"\\bin\\true", nullptr, 0}};
  for (const auto& k : cases) {
    Child ch;
    // The command line parameter is a writable buffer, so the literal is copied first. A null
    // command is still passed as null.
    std::string line = k.cmd ? k.cmd : "";
    ASSERT_EQ(qvOSCreateProcess(k.app, k.cmd ? line.data() : nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr,
                                &ch.pi),
              1)
        << (k.app ? k.app : k.cmd);
    EXPECT_EQ(ch.Finish(), k.code) << (k.app ? k.app : k.cmd);
  }
}

TEST(Processes, DescriptorsReachTheChildOnlyWhenInherited) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // without close-on-exec
  for (int inherit : {0, 1}) {
    // os.fstat raises an error on a closed descriptor and python3 then exits with a nonzero code,
    // so code 0 means the child holds the pipe's write end.
    std::string cmd = "python3 -c \"import os,sys; os.fstat(" + std::to_string(fds[1]) + ")\"";
    Child c;
    ASSERT_EQ(qvOSCreateProcess(nullptr, cmd.data(), nullptr, nullptr, inherit, 0, nullptr, nullptr, nullptr, &c.pi),
              1);
    EXPECT_EQ(c.Finish() == 0, inherit == 1) << "inherit " << inherit;
  }
  close(fds[0]);
  close(fds[1]);
}

TEST(Processes, FailuresSetTheLastError) {
  QV_PROCESS_INFORMATION pi{};
  char missing[] = "/no/such/program arg";
  EXPECT_EQ(qvOSCreateProcess(nullptr, missing, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &pi), 0);
  EXPECT_EQ(plat::GetLastError(), 2u);
  char t[] = "true";
  // The creation flag 0x4 is refused with error 50 rather than ignored.
  EXPECT_EQ(qvOSCreateProcess(nullptr, t, nullptr, nullptr, 0, 0x4, nullptr, nullptr, nullptr, &pi), 0);
  EXPECT_EQ(plat::GetLastError(), 50u);
  EXPECT_EQ(qvOSCreateProcess(nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &pi), 0);
  EXPECT_EQ(plat::GetLastError(), 87u);
  // This id lies above the largest process id Linux can assign, so no such process can exist.
  EXPECT_EQ(qvOSOpenProcess(0x1F0FFF, 0, 0x3FFFFFF0), nullptr);
  EXPECT_EQ(plat::GetLastError(), 87u);
}

TEST(Processes, OpenWaitAndPriorityClass) {
  char cmd[] = "sleep 0.3";
  Child c;
  ASSERT_EQ(qvOSCreateProcess(nullptr, cmd, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &c.pi), 1);
  void* opened = qvOSOpenProcess(0x1F0FFF, 0, c.pi.process_id);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(qvOSWaitForEvent(opened, 0), 0x102u);
  EXPECT_EQ(qvOSGetPriorityClass(opened), QV_NORMAL_PRIORITY_CLASS);
  EXPECT_EQ(qvOSSetPriorityClass(opened, QV_BELOW_NORMAL_PRIORITY_CLASS), 1);
  // The class was set through the opened handle and is read through the original one, which shows
  // that both refer to the same process.
  EXPECT_EQ(qvOSGetPriorityClass(c.pi.process), QV_BELOW_NORMAL_PRIORITY_CLASS);
  EXPECT_EQ(qvOSSetPriorityClass(opened, 0x12345), 0);
  EXPECT_EQ(plat::GetLastError(), 87u);
  EXPECT_EQ(qvOSWaitForEvent(opened, 20000), 0u) << "signalled when the process ends";
  EXPECT_EQ(c.Finish(), 0u);
  qvOSCloseEvent(opened);

  EXPECT_EQ(qvOSGetCurrentProcess(), kSelf);
  EXPECT_EQ(qvOSGetCurrentProcessId(), static_cast<uint32_t>(getpid()));
  EXPECT_EQ(qvOSWaitForEvent(kSelf, 0), 0x102u);
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);
  // The test run may itself have been started at another nice value, so the class is checked only
  // at nice 0.
  if (nice == 0) {
    EXPECT_EQ(qvOSGetPriorityClass(kSelf), QV_NORMAL_PRIORITY_CLASS);
  }
}

TEST(Processes, EnumerationFindsThisProcess) {
  std::vector<uint32_t> pids(8192);
  uint32_t bytes = 0;
  ASSERT_EQ(qvOSEnumProcesses(pids.data(), static_cast<uint32_t>(pids.size() * 4), &bytes), 1);
  ASSERT_GT(bytes, 0u);
  // The call reports bytes, not entries, and an id takes 4 bytes.
  pids.resize(bytes / 4);
  EXPECT_NE(std::find(pids.begin(), pids.end(), static_cast<uint32_t>(getpid())), pids.end());
  uint32_t two[2];
  ASSERT_EQ(qvOSEnumProcesses(two, sizeof two, &bytes), 1);
  EXPECT_EQ(bytes, 8u) << "only what fits";
}

// Keeps the low byte of each unit, which is enough for the ASCII names compared here.
std::string Narrow(const char16_t* s) {
  std::string out;
  for (; *s; s++) out += static_cast<char>(*s);
  return out;
}

TEST(Processes, ModulesOfThisProcess) {
  uint32_t needed = 0;
  // A null list of size 0 asks for the size needed, which the second call then uses.
  ASSERT_EQ(qvOSEnumProcessModules(kSelf, nullptr, 0, &needed), 1);
  ASSERT_GE(needed, 2 * sizeof(void*));
  std::vector<void*> mods(needed / sizeof(void*));
  ASSERT_EQ(qvOSEnumProcessModules(kSelf, mods.data(), needed, &needed), 1);
  char16_t name[256];
  ASSERT_GT(qvOSGetModuleBaseName(kSelf, nullptr, name, 256), 0u);
  // This is the file name of the test program, so renaming the binary means changing it here too.
  EXPECT_EQ(Narrow(name), "qvtest_os");
  ASSERT_GT(qvOSGetModuleBaseName(kSelf, mods[0], name, 256), 0u);
  EXPECT_EQ(Narrow(name), "qvtest_os") << "the program comes first";
  // The name is matched as a prefix because the C library's file name carries a version suffix.
  bool libc = false;
  for (void* m : mods)
    if (qvOSGetModuleBaseName(kSelf, m, name, 256) > 0 && Narrow(name).rfind("libc.so", 0) == 0) libc = true;
  EXPECT_TRUE(libc);
  // Room for 4 units includes the terminator, so 3 characters of "qvtest_os" remain.
  EXPECT_EQ(qvOSGetModuleBaseName(kSelf, nullptr, name, 4), 3u);
  EXPECT_EQ(Narrow(name), "qvt") << "cut to fit";
  EXPECT_EQ(qvOSGetModuleBaseName(kSelf, reinterpret_cast<void*>(0x10), name, 256), 0u);
  EXPECT_EQ(plat::GetLastError(), 126u);

  char cmd[] = "sleep 5";
  Child other;
  ASSERT_EQ(qvOSCreateProcess(nullptr, cmd, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &other.pi), 1);
  // Listing the modules of another process is refused with error 50, even though the handle is
  // valid.
  EXPECT_EQ(qvOSEnumProcessModules(other.pi.process, mods.data(), needed, &needed), 0);
  EXPECT_EQ(plat::GetLastError(), 50u);
  kill(static_cast<pid_t>(other.pi.process_id), SIGKILL);
  // Death by a signal is reported as 128 plus its number, so SIGKILL gives 137.
  EXPECT_EQ(other.Finish(), 128u + SIGKILL);
}

}  // namespace
