/*
 * Exercises numbered file backups and the lookup of a MIME type from a file name. Writing a source
 * and calling MakeFileBackups stands for one save: the new content lands under 000 and older
 * copies move one number up. GetFileBackups then rewrites a source path, in the caller's buffer,
 * into the path of one numbered copy. MakeFileBackups answers 0 even when a step fails or is
 * refused, so the tests judge it by file contents and captured debug text. The MIME test is a
 * plain table and needs no files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "file_env.h"
#include "qvutil/file.h"
#include "support/debug_capture.h"

namespace {

using Backups = qvtest::FileEnv;

TEST_F(Backups, RotationKeepsCountByContent) {
  std::string file = Path("config.xml");
  // Five saves with a count of 3 push v1 and v2 out, leaving v5, v4 and v3 under 000, 001 and 002.
  for (int save = 1; save <= 5; ++save) {
    Write(file, "v" + std::to_string(save));
    EXPECT_EQ(MakeFileBackups(file.c_str(), 3), 0);
  }
  EXPECT_EQ(Read(Path("config.000.xml")), "v5");
  EXPECT_EQ(Read(Path("config.001.xml")), "v4");
  EXPECT_EQ(Read(Path("config.002.xml")), "v3");
  EXPECT_FALSE(Exists(Path("config.003.xml")));

  char path[4096];
  std::strcpy(path, file.c_str());
  EXPECT_EQ(GetFileBackups(path, sizeof path, 1), 0);
  EXPECT_EQ(std::string(path), Path("config.001.xml"));
  // The successful call replaced the buffer's text, so the source path is put back first. Number 3
  // has no file: the answer is -1 and the buffer stays as it was.
  std::strcpy(path, file.c_str());
  EXPECT_EQ(GetFileBackups(path, sizeof path, 3), -1);
  EXPECT_EQ(std::string(path), file);
  // The name and its terminator must fit.
  EXPECT_EQ(GetFileBackups(path, static_cast<uint32_t>(Path("config.001.xml").size()), 1), -2);
  EXPECT_EQ(GetFileBackups(nullptr, 10, 1), -1);
  EXPECT_EQ(MakeFileBackups(nullptr, 1), -1);
  // A source that doesn't exist counts as success, but no backup appears.
  EXPECT_EQ(MakeFileBackups(Path("missing.xml").c_str(), 3), 0);
  EXPECT_FALSE(Exists(Path("missing.000.xml")));
}

TEST_F(Backups, CountOneAndCap) {
  std::string file = Path("a.cfg");
  Write(file, "one");
  EXPECT_EQ(MakeFileBackups(file.c_str(), 0), 0);
  Write(file, "two");
  EXPECT_EQ(MakeFileBackups(file.c_str(), 1), 0);
  EXPECT_EQ(Read(Path("a.000.cfg")), "two");
  EXPECT_FALSE(Exists(Path("a.001.cfg")));
  // Numbers stop at 999, so the request for 1200 below resolves to this file. It must exist, since
  // a number without a file answers -1.
  Write(Path("a.999.cfg"), "old");
  char path[4096];
  std::strcpy(path, file.c_str());
  EXPECT_EQ(GetFileBackups(path, sizeof path, 1200), 0);
  EXPECT_EQ(std::string(path), Path("a.999.cfg"));
}

TEST_F(Backups, FailedStepIsReportedAndTheWalkGoesOn) {
  qvtest::DebugCapture capture;
  std::string file = Path("c.xml");
  Write(Path("c.000.xml"), "b0");
  Write(Path("c.001.xml"), "b1");
  // A folder in place of the oldest backup can be neither deleted nor
  // replaced.
  ASSERT_EQ(mkdir(Path("c.002.xml").c_str(), 0755), 0);
  Write(Path("c.002.xml/inside"), "x");
  Write(file, "now");
  // The walk runs from the oldest number down: moving 001 onto the folder fails and is logged,
  // then b0 still replaces b1 and the source becomes 000.
  EXPECT_EQ(MakeFileBackups(file.c_str(), 3), 0);
  EXPECT_NE(capture.text().find("\nError backing up config FALSE ("), std::string::npos);
  EXPECT_EQ(Read(Path("c.001.xml")), "b0");
  EXPECT_EQ(Read(Path("c.000.xml")), "now");
}

TEST_F(Backups, LogBackupsGoToAPrivateTempFolder) {
  std::string file = Path("events.log");
  Write(file, "L1");
  EXPECT_EQ(MakeFileBackups(file.c_str(), 2), 0);
  Write(file, "L2");
  EXPECT_EQ(MakeFileBackups(file.c_str(), 2), 0);
  std::string folder = tmp_ + "/qvutil-backups-" + std::to_string(geteuid());
  struct stat st;
  // lstat doesn't follow links, so a link to a folder would fail the S_ISDIR check.
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(Read(folder + "/events.000.log"), "L2");
  EXPECT_EQ(Read(folder + "/events.001.log"), "L1");
  EXPECT_FALSE(Exists(Path("events.000.log")));
  char path[4096];
  std::strcpy(path, file.c_str());
  EXPECT_EQ(GetFileBackups(path, sizeof path, 1), 0);
  EXPECT_EQ(std::string(path), folder + "/events.001.log");
  // A planted link in place of the newest backup is replaced, not followed.
  Write(Path("victim"), "safe");
  ASSERT_EQ(unlink((folder + "/events.000.log").c_str()), 0);
  ASSERT_EQ(symlink(Path("victim").c_str(), (folder + "/events.000.log").c_str()), 0);
  Write(file, "L3");
  // With a count of 1 nothing is shifted, so the new copy meets the link itself at 000.
  EXPECT_EQ(MakeFileBackups(file.c_str(), 1), 0);
  EXPECT_EQ(Read(Path("victim")), "safe");
  EXPECT_EQ(Read(folder + "/events.000.log"), "L3");
}

TEST_F(Backups, ForeignFolderIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder owned by someone else";
  // Past the skip the effective user is root, hence the fixed 0 at the end of the name.
  std::string folder = tmp_ + "/qvutil-backups-0";
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  ASSERT_EQ(chown(folder.c_str(), 12345, 12345), 0);
  std::string file = Path("x.edl");
  Write(file, "e");
  EXPECT_EQ(MakeFileBackups(file.c_str(), 1), 0);
  EXPECT_FALSE(Exists(folder + "/x.000.edl"));
}

// Only the part after the last dot of the last path component counts, in any letter case, so the
// dot in /a.mov/noext is ignored. A bare "mov" is looked up as an extension, and unknown, empty or
// null names give application/xml.
TEST(Mime, TypesByExtension) {
  const struct {
    const char* name;
    const char* type;
  } cases[] = {
      {"clip.mov", "video/quicktime"},
      {"a.mxf", "application/mxf"},
      {"test.wav", "audio/wave"},  // the first rows win
      {"b.xml", "text/xml"},
      {"x.3gpp", "audio/3gpp"},
      {"x.y", "application/xml"},
      {"data.json", "application/json"},
      {"out.txt", "text/plain"},
      {"image.png", "image/png"},
      {"C:\\media\\clip.mov", "video/quicktime"},
      {"s3://b/media.t/CLIP.MP4", "video/mp4"},
      {"/a.mov/noext", "application/xml"},
      {".mov", "video/quicktime"},
      {"mov", "video/quicktime"},
      {"x.ts", "video/mp2t"},
      {"x.xmp", "application/xml"},
      {"x.", "application/xml"},
      {"", "application/xml"},
  };
  for (const auto& c : cases) EXPECT_STREQ(qvGetMimeType(c.name), c.type) << c.name;
  EXPECT_STREQ(qvGetMimeType(nullptr), "application/xml");
}

}  // namespace
