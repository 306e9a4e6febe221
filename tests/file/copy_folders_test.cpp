/*
 * Checks the plain copy and move calls and the lookup of known folders against real files in a
 * fixture's temporary tree. Copy and move answer nonzero on success and leave a Windows-style code
 * in the last error on failure, while the folder lookups answer 0 on success and give paths ending
 * in a slash. Several tests depend on step order, since later expectations build on files and
 * folders left by earlier steps.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "file/known_folders.h"
#include "file_env.h"
#include "platform/last_error.h"
#include "qvutil/file.h"

namespace {

using CopyMove = qvtest::FileEnv;

TEST_F(CopyMove, CopyKeepsModeAndTimes) {
  std::string big(300000, 'q');
  Write(Path("src"), big);
  ASSERT_EQ(chmod(Path("src").c_str(), 0751), 0);
  // Access time comes first, then modification time. They are set after the write, which would
  // itself move the modification time; the 5000 ns show that the copy keeps fractions of a second.
  struct timespec times[2] = {{1500000000, 0}, {1600000000, 5000}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("src").c_str(), times, 0), 0);
  EXPECT_NE(qvOSCopyFile(Path("src").c_str(), Path("dst").c_str(), 1), 0);
  EXPECT_EQ(Read(Path("dst")), big);
  struct stat st;
  ASSERT_EQ(stat(Path("dst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 5000);

  Write(Path("other"), "short");
  EXPECT_EQ(qvOSCopyFile(Path("other").c_str(), Path("dst").c_str(), 1), 0);
  EXPECT_EQ(plat::GetLastError(), 80u);
  EXPECT_EQ(Read(Path("dst")), big);
  // With the last argument 0 the copy replaces. Reading back exactly "short" also proves that
  // nothing of the 300000 older bytes remains behind it.
  EXPECT_NE(qvOSCopyFile(Path("other").c_str(), Path("dst").c_str(), 0), 0);
  EXPECT_EQ(Read(Path("dst")), "short");
  // Copying a file onto itself must not truncate it.
  EXPECT_EQ(qvOSCopyFile(Path("src").c_str(), Path("src").c_str(), 0), 0);
  EXPECT_EQ(Read(Path("src")), big);
  EXPECT_EQ(qvOSCopyFile(Path("none").c_str(), Path("x").c_str(), 0), 0);
  EXPECT_EQ(plat::GetLastError(), 2u);
  EXPECT_FALSE(Exists(Path("x")));
  EXPECT_EQ(qvOSCopyFile(root_.c_str(), Path("x").c_str(), 0), 0);
}

TEST_F(CopyMove, MoveNeverReplaces) {
  Write(Path("a"), "A");
  Write(Path("b"), "B");
  EXPECT_EQ(qvOSMoveFile(Path("a").c_str(), Path("b").c_str()), 0);
  EXPECT_EQ(Read(Path("b")), "B");
  EXPECT_NE(qvOSMoveFile(Path("a").c_str(), Path("c").c_str()), 0);
  EXPECT_EQ(Read(Path("c")), "A");
  EXPECT_FALSE(Exists(Path("a")));
  EXPECT_EQ(qvOSMoveFile("C:\\a", Path("d").c_str()), 0);
  EXPECT_EQ(plat::GetLastError(), 3u);
}

using KnownFolders = qvtest::FileEnv;

TEST_F(KnownFolders, ConfigFolder) {
  char out[4096];
  EXPECT_EQ(qvOSGetConfigDir(out, 0), 0);
  EXPECT_EQ(std::string(out), config_ + "/Kelvane/");
  struct stat st;
  ASSERT_EQ(stat(out, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(qvOSGetConfigDir(out, 1), 0);
  EXPECT_EQ(std::string(out), home_ + "/Kelvane/");
  EXPECT_TRUE(qvOSFileIsDir(out));
}

TEST_F(KnownFolders, ConfigFolderFallsBackToHome) {
  // A configuration base that cannot be made (its parent is a file).
  Write(Path("file"), "x");
  // "file" is a regular file, so no folder can be created beneath it.
  setenv("XDG_CONFIG_HOME", Path("file/cfg").c_str(), 1);
  char out[4096];
  EXPECT_EQ(qvOSGetConfigDir(out, 0), 0);
  EXPECT_EQ(std::string(out), home_ + "/Kelvane/");
}

TEST_F(KnownFolders, ConfigFolderWithoutXdgVariable) {
  unsetenv("XDG_CONFIG_HOME");
  char out[4096];
  EXPECT_EQ(qvOSGetConfigDir(out, 0), 0);
  EXPECT_EQ(std::string(out), home_ + "/.config/Kelvane/");
}

TEST_F(KnownFolders, HomeAppAndUserFolders) {
  char out[4096];
  EXPECT_EQ(qvOSGetHomeDir(out), 0);
  EXPECT_EQ(std::string(out), home_ + "/");
  EXPECT_EQ(qvOSGetAppDir(out), 0);
  char exe[4096];
  // readlink adds no terminator, so one byte is held back for the one written below.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  std::string e = exe;
  EXPECT_EQ(std::string(out), e.substr(0, e.rfind('/') + 1));
  char lib[4096];
  EXPECT_EQ(qvOSGetDynaLibDir(lib), 0);
  // Must run while out still holds the application folder; the lookups below overwrite it.
  EXPECT_STREQ(lib, out);

  // One entry needs $HOME expanded and the other is absolute. Documents and pictures have no
  // entry, so they fall back to the English names under home.
  Write(config_ + "/user-dirs.dirs",
        "# written by xdg-user-dirs-update\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\nXDG_MUSIC_DIR=\"" + root_ + "/music\"\n");
  EXPECT_EQ(qvOSGetMoviesDir(out), 0);
  EXPECT_EQ(std::string(out), home_ + "/Filme/");
  EXPECT_TRUE(qvOSFileIsDir(out));
  EXPECT_EQ(qvOSGetMusicDir(out), 0);
  EXPECT_EQ(std::string(out), root_ + "/music/");
  EXPECT_EQ(qvOSGetDocumentsDir(out), 0);
  EXPECT_EQ(std::string(out), home_ + "/Documents/");
  EXPECT_EQ(qvOSGetPicturesDir(out), 0);
  EXPECT_EQ(std::string(out), home_ + "/Pictures/");
}

TEST_F(KnownFolders, WebServerFolderAndWindowsFolders) {
  const std::string data = home_ + "/.local/share/Kelvane/";
  char out[4096];
  EXPECT_EQ(qvOSGetHTTPDDir(out), 0);
  EXPECT_EQ(std::string(out), data + "Share/inetpub/");
  // Creating this folder changes the answer: the lookup above had to run first to see the
  // Share/inetpub fallback.
  ASSERT_EQ(MakeDirStructure((data + "UwAmp/www/").c_str()), 0);
  EXPECT_EQ(qvOSGetHTTPDDir(out), 0);
  EXPECT_EQ(std::string(out), data + "UwAmp/www/");

  std::string mapped;
  EXPECT_TRUE(qv_file::MapWindowsFolder("C:\\UwAmp\\www\\video\\live\\", &mapped));
  EXPECT_EQ(mapped, data + "UwAmp/www/video/live/");
  // The prefix matches in any case and with either slash, but the result takes the fixed spelling
  // "Share/inetpub" and keeps the rest as given.
  EXPECT_TRUE(qv_file::MapWindowsFolder("c:/share/INETPUB/logs/default.log", &mapped));
  EXPECT_EQ(mapped, data + "Share/inetpub/logs/default.log");
  EXPECT_TRUE(qv_file::MapWindowsFolder("C:\\Share\\Clips.log", &mapped));
  EXPECT_EQ(mapped, data + "Share/Clips.log");
  // A prefix must match a whole path component: "Shared" merely begins with "Share".
  EXPECT_FALSE(qv_file::MapWindowsFolder("C:\\Shared\\x", &mapped));
  EXPECT_FALSE(qv_file::MapWindowsFolder("/home/x", &mapped));
}

}  // namespace
