// The library's own settings come from the process-wide configuration.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/store.h"
#include "file/path_forms.h"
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

}  // namespace
