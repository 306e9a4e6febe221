#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "qvutil.h"
#include "support/debug_capture.h"

namespace {

TEST(DbgOut, CutsAt17884Characters) {
  qvtest::DebugCapture capture;
  std::string big(20000, 'z');
  _DbgOut("%s", big.c_str());
  _DbgOutString(42, big.c_str());
  auto msgs = capture.messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].size(), 17884u);
  EXPECT_EQ(msgs[1].size(), 20000u) << "_DbgOutString writes its text unchanged";
}

// Runs this test program again with the given environment and returns what
// the child wrote to stderr.
std::string ChildStderr(const char* value) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDERR_FILENO);
    close(fds[0]);
    if (value)
      setenv("QVUTIL_DEBUG_STDERR", value, 1);
    else
      unsetenv("QVUTIL_DEBUG_STDERR");
    setenv("QVTEST_DEBUG_CHILD", "1", 1);
    execl("/proc/self/exe", "child", "--gtest_filter=DbgOutChild.Emit", "--gtest_brief=1", nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

TEST(DbgOutChild, Emit) {
  if (!getenv("QVTEST_DEBUG_CHILD")) GTEST_SKIP() << "run by DbgOut.StderrSwitch";
  _DbgOut("marker-%d\n", 7);
}

TEST(DbgOut, StderrOnlyWhenSwitchedOn) {
  struct {
    const char* value;
    bool shown;
  } cases[] = {{nullptr, false}, {"0", false}, {"", true}, {"1", true}, {"yes", true}};
  for (const auto& c : cases) {
    std::string err = ChildStderr(c.value);
    EXPECT_EQ(err.find("marker-7\n") != std::string::npos, c.shown) << (c.value ? c.value : "(unset)") << ": " << err;
  }
}

}  // namespace
