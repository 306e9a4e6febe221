// The library's own settings come from the process-wide configuration.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "config/store.h"
#include "file/path_forms.h"
#include "platform/last_error.h"
#include "qvutil.h"

namespace {

void SetString(const char* key, const char* name, const char* value) {
  std::string copy(value);
  uint32_t len = static_cast<uint32_t>(copy.size());
  ASSERT_GE(qvCFGValueString(QVCFG_PROCESS, key, name, copy.data(), &len, 1), 0);
}

uint32_t ListCount() { return ErrLogGet(0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }

TEST(SettingsUsers, ErrorListSettingsAreReadFromAndWrittenToTheConfiguration) {
  // Opening the configuration reports while it opens: those reports see no
  // settings yet, and the read happens at a later report.
  uint32_t off = 0;
  ASSERT_EQ(qvCFGValueDword(QVCFG_PROCESS, "HBX\\Advanced\\Debug", "EnableList", &off, 1), 0);
  ErrOut("not stored: the list is switched off");
  EXPECT_EQ(ListCount(), 0u);
  // The settings the configuration lacked were written back with their
  // built-in values.
  uint32_t show_errors = 99;
  EXPECT_EQ(qvCFGValueDword(QVCFG_PROCESS, "HBX\\Advanced\\Debug", "ShowErrors", &show_errors, 0), 0);
  EXPECT_LE(show_errors, 1u);
}

// The first report opens the configuration, whose file calls set the last
// error; the caller's failure code must survive its report.
TEST(SettingsUsers, FirstReportKeepsTheLastError) {
  plat::SetLastError(50);
  ErrOut("reported after a failure");
  EXPECT_EQ(plat::GetLastError(), 50u);
  EXPECT_TRUE(cfg::CfgGlobalIsOpen());
}

TEST(SettingsUsers, ErrorListOnByDefault) {
  ErrOut("stored");
  EXPECT_GE(ListCount(), 1u);
  uint32_t enable_list = 99;
  EXPECT_EQ(qvCFGValueDword(QVCFG_PROCESS, "HBX\\Advanced\\Debug", "EnableList", &enable_list, 0), 0);
  EXPECT_EQ(enable_list, 1u);
}

TEST(SettingsUsers, RedirectionStringsComeFromTheConfiguration) {
  SetString("Quorvex\\Advanced", "ReDir_Source", "/media/src");
  SetString("Quorvex\\Advanced", "ReDir_NewDir", "/media/dst");
  char out[4096];
  ASSERT_GT(qv_file::PathRedirect("/media/src/clip.mov", out, sizeof out), 0u);
  EXPECT_STREQ(out, "/media/dst/clip.mov");
  qv_file::PathRedirect("/media/srcOld/clip.mov", out, sizeof out);
  EXPECT_STREQ(out, "/media/srcOld/clip.mov");
  // Read once: a later change is not seen.
  SetString("Quorvex\\Advanced", "ReDir_NewDir", "/elsewhere");
  qv_file::PathRedirect("/media/src/a", out, sizeof out);
  EXPECT_STREQ(out, "/media/dst/a");
}

// A thread that holds the process-wide configuration's lock (a save rotating
// its backups) calls path functions while another thread's first read of the
// redirection strings waits for that lock: neither may wait for the other.
TEST(SettingsUsers, RedirectionReadWhileTheConfigurationIsLocked) {
  SetString("Quorvex\\Advanced", "ReDir_Source", "/media/src");
  SetString("Quorvex\\Advanced", "ReDir_NewDir", "/media/dst");
  QVTiXmlConfig* global = cfg::CfgFromHandle(QVCFG_PROCESS);
  ASSERT_NE(global, nullptr);
  std::string other_result;
  std::thread other;
  {
    cfg::CfgLockRelease lock(global);
    ASSERT_TRUE(lock.entered());
    other = std::thread([&] {
      char out[4096];
      qv_file::PathRedirect("/media/src/b", out, sizeof out);
      other_result = out;
    });
    // glibc marks a taken mutex 2 once a thread waits for it: the other
    // thread is then inside its read. The deadline only guards against a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (__atomic_load_n(&global->lock.mutex.__data.__lock, __ATOMIC_ACQUIRE) < 2 &&
           std::chrono::steady_clock::now() < deadline)
      sched_yield();
    char out[4096];
    qv_file::PathRedirect("/media/src/a", out, sizeof out);
    EXPECT_STREQ(out, "/media/dst/a");
  }
  other.join();
  EXPECT_EQ(other_result, "/media/dst/b");
}

}  // namespace

namespace {

TEST(SettingsUsers, LocalOpensWaitForTheConfiguredFileWaitTimeout) {
  uint32_t seconds = 3;
  ASSERT_EQ(qvCFGValueDword(QVCFG_PROCESS, "Quorvex\\Advanced", "FileWaitTimeout", &seconds, 1), 0);
  const std::string path = std::string(getenv("HOME")) + "/arrives-later.mxf";
  std::thread maker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    FILE* f = fopen(path.c_str(), "w");
    if (f != nullptr) fclose(f);
  });
  int64_t h = qvOSCreateFile(path.c_str(), QV_GENERIC_READ, 1, nullptr, QV_OPEN_EXISTING, 0, 0);
  maker.join();
  EXPECT_NE(h, -1) << "the open waited for the file to appear";
  if (h != -1) qvOSCloseFile(h);

  seconds = 0;
  ASSERT_EQ(qvCFGValueDword(QVCFG_PROCESS, "Quorvex\\Advanced", "FileWaitTimeout", &seconds, 1), 0);
  const std::string missing = std::string(getenv("HOME")) + "/never.mxf";
  EXPECT_EQ(qvOSCreateFile(missing.c_str(), QV_GENERIC_READ, 1, nullptr, QV_OPEN_EXISTING, 0, 0), -1);
}

}  // namespace
