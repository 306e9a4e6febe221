// A process killed in the middle of its saves leaves a configuration file
// that loads and holds every value of one complete save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "config_fixture.h"

namespace {

constexpr int kValues = 40;
constexpr uint32_t kSaves = 1000;

class CrashSafety : public qvtest::ConfigHome {};

// The child sets every value to the save's number, saves, and reports the
// finished save on the pipe.
[[noreturn]] void SaveLoop(int report_fd) {
  for (uint32_t i = 1; i <= kSaves; i++) {
    for (int k = 0; k < kValues; k++) {
      uint32_t v = i;
      const std::string name = "V" + std::to_string(k);
      qvCFGValueDword(QVCFG_PROCESS, "Crash\\Values", name.c_str(), &v, 1);
    }
    if (qvCFGSave(QVCFG_PROCESS, nullptr, 0) != 0) _exit(3);
    if (write(report_fd, "s", 1) != 1) _exit(4);
  }
  _exit(0);
}

TEST_F(CrashSafety, KilledDuringSavesLeavesOneCompleteSave) {
  // Make the process-wide file first, so every child only rewrites it.
  uint32_t v = 0;
  ASSERT_EQ(qvCFGValueDword(QVCFG_PROCESS, "Crash", "Made", &v, 1), 0);
  ASSERT_EQ(qvCFGSave(QVCFG_PROCESS, nullptr, 0), 0);
  ASSERT_EQ(qvCFGClose(QVCFG_PROCESS, 0), 0);

  for (const uint32_t kill_after : {3u, 117u, 400u}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      SaveLoop(fds[1]);
    }
    close(fds[1]);
    uint32_t done = 0;
    char c;
    while (done < kill_after && read(fds[0], &c, 1) == 1) done++;
    ASSERT_EQ(done, kill_after) << "the child stopped early";
    kill(pid, SIGKILL);  // the next save is under way
    int status = 0;
    waitpid(pid, &status, 0);
    close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    QVTiXmlConfig* cfg = qvCFGOpen(ProcessFile().c_str(), QVCFG_OPEN_NO_BACKUPS);
    ASSERT_NE(cfg, nullptr);
    uint32_t first = 0;
    ASSERT_EQ(qvCFGValueDword(cfg, "Crash\\Values", "V0", &first, 0), 0);
    EXPECT_GE(first, kill_after);
    EXPECT_LE(first, kSaves);
    for (int k = 1; k < kValues; k++) {
      uint32_t value = 0;
      EXPECT_EQ(qvCFGValueDword(cfg, "Crash\\Values", ("V" + std::to_string(k)).c_str(), &value, 0), 0);
      EXPECT_EQ(value, first) << "value " << k << " after kill at " << kill_after;
    }
    qvCFGClose(cfg, 0);
  }
}

}  // namespace
