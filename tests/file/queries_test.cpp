/*
 * Checks queries and changes on files and folders against real entries in the fixture's folder,
 * often confirming a result through stat or by reading the content back. Answers follow Windows
 * conventions for attribute bits, error codes and 100 ns time ticks. Success values differ by
 * function: renaming and making a folder answer 0, while deleting and removing answer non-zero.
 * Remote paths run against a loopback server, and the path redirection is shared state that its
 * test must clear again.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "file/path_forms.h"
#include "file_env.h"
#include "platform/last_error.h"
#include "qvutil/file.h"
#include "servers/harness.h"

namespace {

using Queries = qvtest::FileEnv;

// Answered below as the modified time of an s3 path and the created time of a web path, although
// the server knows neither object.
constexpr uint64_t kRemoteTime = 124490448000000000ull;

TEST_F(Queries, ExistsAndAttributes) {
  Write(Path("f.txt"), "abc");
  ASSERT_EQ(mkdir(Path("d").c_str(), 0755), 0);
  Write(Path(".hidden"), "");
  EXPECT_TRUE(qvOSFileExists(Path("f.txt").c_str()));
  // The query suffix is taken off before the file is looked up.
  EXPECT_TRUE(qvOSFileExists((Path("f.txt") + "?qvosfileoffset=5").c_str()));
  EXPECT_TRUE(qvOSFileExists(Path("f.txt").c_str()));
  EXPECT_FALSE(qvOSFileExists(Path("none").c_str()));
  EXPECT_FALSE(qvOSFileExists(""));
  EXPECT_FALSE(qvOSFileExists(nullptr));

  EXPECT_EQ(qvOSGetFileAttributes(Path("f.txt").c_str()), 0x80u);
  EXPECT_EQ(qvOSGetFileAttributes(Path("d").c_str()), 0x10u);
  // Works out to 0x2: the normal flag 0x80 stands only when no other attribute is set, so a hidden
  // file loses it.
  EXPECT_EQ(qvOSGetFileAttributes(Path(".hidden").c_str()), 0x82u & ~0x80u);
  plat::SetLastError(0);
  EXPECT_EQ(qvOSGetFileAttributes(Path("none").c_str()), 0xFFFFFFFFu);
  // The error tells which part is missing: 2 when the folder exists but the name does not, 3 when
  // the folder itself is absent.
  EXPECT_EQ(plat::GetLastError(), 2u);
  EXPECT_EQ(qvOSGetFileAttributes(Path("nodir/none").c_str()), 0xFFFFFFFFu);
  EXPECT_EQ(plat::GetLastError(), 3u);
  // An empty path answers 0, unlike a missing file, which answers all bits set.
  EXPECT_EQ(qvOSGetFileAttributes(""), 0u);
  EXPECT_EQ(qvOSGetFileAttributes("C:\\Windows"), 0xFFFFFFFFu);
  EXPECT_EQ(plat::GetLastError(), 3u);

  EXPECT_TRUE(qvOSFileIsDir(Path("d").c_str()));
  EXPECT_TRUE(qvOSFileIsDir((Path("d") + "/").c_str()));
  EXPECT_FALSE(qvOSFileIsDir(Path("none").c_str()));
  EXPECT_TRUE(qvOSFileIsHidden(Path(".hidden").c_str()));
  EXPECT_FALSE(qvOSFileIsHidden(Path("f.txt").c_str()));
  EXPECT_FALSE(qvOSFileIsSystem(Path("f.txt").c_str()));
}

TEST_F(Queries, QueriesAndChangesFollowTheRedirection) {
  ASSERT_EQ(mkdir(Path("real").c_str(), 0755), 0);
  Write(Path("real/f"), "x");
  // "virtual" is never created on disk, so each success through it proves that the prefix was
  // replaced by "real".
  qv_file::SetRedirectionForTest(Path("virtual").c_str(), Path("real").c_str());
  EXPECT_TRUE(qvOSFileExists(Path("virtual/f").c_str()));
  // The prefix is compared without regard to case, but must end at a whole path component:
  // "virtualx/f" is left alone.
  EXPECT_TRUE(qvOSFileIsDir(Path("VIRTUAL").c_str()));
  EXPECT_FALSE(qvOSFileExists(Path("virtualx/f").c_str()));
  EXPECT_EQ(qvOSRenameFile(Path("virtual/f").c_str(), Path("virtual/g").c_str()), 0);
  EXPECT_EQ(Read(Path("real/g")), "x");
  EXPECT_EQ(qvOSMakeDir(Path("virtual/d").c_str(), 0), 0);
  EXPECT_TRUE(Exists(Path("real/d")));
  EXPECT_NE(qvOSDeleteFile(Path("virtual/g").c_str()), 0);
  EXPECT_FALSE(Exists(Path("real/g")));
  // The redirection lives outside the fixture and would otherwise still apply to later tests.
  qv_file::SetRedirectionForTest(nullptr, nullptr);
}

TEST_F(Queries, RemotePathsAnswerByForm) {
  // The object stores answer from a loopback server that knows no object
  // (404 to everything): a missing object is missing, and what the form
  // alone tells is answered without a request.
  qvtest::EnsureTestCa();
  qvtest::Server store = qvtest::StartFaultServer(true);
  // The port is known only once the server runs, so the addresses are built here.
  const std::string host = "localhost:" + std::to_string(store.port());
  const std::string s3 = "s3://k:s/x@" + host + "/bucket/";
  const std::string web = "https://" + host + "/x";
  EXPECT_FALSE(qvOSFileExists((s3 + "key").c_str()));
  EXPECT_FALSE(qvOSFileExists(web.c_str()));
  // The closing slash alone makes this a folder; the same server answers the plain key as missing.
  EXPECT_EQ(qvOSGetFileAttributes((s3 + "folder/").c_str()), 0x10u);
  EXPECT_EQ(qvOSGetFileAttributes((s3 + "key").c_str()), 0xFFFFFFFFu);
  EXPECT_EQ(qvOSGetFileAttributes(web.c_str()), 0xFFFFFFFFu);
  EXPECT_TRUE(qvOSFileIsDir((s3 + "folder/").c_str()));
  // Differs from a local folder, which the ReadOnly test expects to answer true.
  EXPECT_FALSE(qvOSFileIsReadOnly((s3 + "folder/").c_str()));
  EXPECT_EQ(qvOSFileTimeModified((s3 + "k").c_str()), kRemoteTime);
  EXPECT_EQ(qvOSFileTimeCreated(web.c_str()), kRemoteTime);
  // Changes that these paths do not take answer -1, which differs from the 0 for deleting a
  // missing local file.
  EXPECT_EQ(qvOSDeleteFile(web.c_str()), -1);
  EXPECT_EQ(qvOSSetFileReadOnly((s3 + "k").c_str(), 1), -1);
  EXPECT_EQ(qvOSMakeDir((s3 + "k/").c_str(), 0), -1);
  EXPECT_EQ(qvOSRenameFile((s3 + "k").c_str(), Path("x").c_str()), -1);
  EXPECT_EQ(qvOSGetFileSecurity("\\\\srv\\share"), 1u);
  EXPECT_EQ(qvOSGetFileSecurity("srt://h:1"), 1u);
}

TEST_F(Queries, ReadOnly) {
  Write(Path("f"), "x");
  ASSERT_EQ(mkdir(Path("d").c_str(), 0755), 0);
  EXPECT_FALSE(qvOSFileIsReadOnly(Path("f").c_str()));
  // Folders count as read-only even with mode 0755.
  EXPECT_TRUE(qvOSFileIsReadOnly(Path("d").c_str()));
  // 1 means the state changed, 0 that it was already as asked, and -1 that the call failed.
  EXPECT_EQ(qvOSSetFileReadOnly(Path("f").c_str(), 1), 1);
  struct stat st;
  ASSERT_EQ(stat(Path("f").c_str(), &st), 0);
  // The write bits of owner, group and others must all be gone.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_TRUE(qvOSFileIsReadOnly(Path("f").c_str()));
  EXPECT_EQ(qvOSGetFileAttributes(Path("f").c_str()), 0x1u);
  EXPECT_EQ(qvOSSetFileReadOnly(Path("f").c_str(), 1), 0);
  EXPECT_EQ(qvOSSetFileReadOnly(Path("f").c_str(), 0), 1);
  ASSERT_EQ(stat(Path("f").c_str(), &st), 0);
  // Only the owner's write bit is required to come back.
  EXPECT_NE(st.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(qvOSSetFileReadOnly(Path("f").c_str(), 0), 0);
  // The folder answered read-only above, so clearing the flag counts as a change although its mode
  // was already writable.
  EXPECT_EQ(qvOSSetFileReadOnly(Path("d").c_str(), 0), 1);
  EXPECT_EQ(qvOSSetFileReadOnly("", 1), -1);
  EXPECT_EQ(qvOSSetFileReadOnly(Path("none").c_str(), 1), -1);
}

TEST_F(Queries, FileTimes) {
  Write(Path("f"), "x");
  // utimensat takes the access time first and the write time second. The values are multiples of
  // 100 ns, so no rounding is involved: 123456700 ns is 1234567 ticks.
  struct timespec times[2] = {{1000000000, 123456700}, {1200000000, 987654300}};
  ASSERT_EQ(utimensat(AT_FDCWD, Path("f").c_str(), times, 0), 0);
  // Seconds between the start of 1601, where Windows file times begin, and the start of 1970.
  const uint64_t offset = 11644473600ull;
  EXPECT_EQ(qvOSFileTimeAccessed(Path("f").c_str()), (1000000000ull + offset) * 10000000ull + 1234567);
  EXPECT_EQ(qvOSFileTimeModified(Path("f").c_str()), (1200000000ull + offset) * 10000000ull + 9876543);
  // Birth time where the file system keeps one, else the last write.
  uint64_t created = qvOSFileTimeCreated(Path("f").c_str());
  struct statx stx;
  ASSERT_EQ(statx(AT_FDCWD, Path("f").c_str(), 0, STATX_BTIME, &stx), 0);
  // The mask tells whether the file system really supplied a birth time; the field means nothing
  // without it.
  if (stx.stx_mask & STATX_BTIME)
    EXPECT_EQ(created, (stx.stx_btime.tv_sec + offset) * 10000000ull + stx.stx_btime.tv_nsec / 100);
  else
    EXPECT_EQ(created, qvOSFileTimeModified(Path("f").c_str()));
  // A failed time query answers 0, so 0 cannot be taken as a real time.
  EXPECT_EQ(qvOSFileTimeModified(Path("none").c_str()), 0u);
  EXPECT_EQ(qvOSFileTimeModified(""), 0u);
}

TEST_F(Queries, DeleteAndRename) {
  Write(Path("a"), "first");
  Write(Path("b"), "second");
  plat::SetLastError(0);
  // For deletion 0 means failure, the reverse of renaming.
  EXPECT_EQ(qvOSDeleteFile(""), 0);
  EXPECT_EQ(plat::GetLastError(), 22u);
  // Rename never replaces an existing target.
  EXPECT_EQ(qvOSRenameFile(Path("a").c_str(), Path("b").c_str()), -1);
  EXPECT_EQ(plat::GetLastError(), 183u);
  EXPECT_EQ(Read(Path("a")), "first");
  EXPECT_EQ(Read(Path("b")), "second");
  // An empty target has its own code, -2, to tell it from an empty source.
  EXPECT_EQ(qvOSRenameFile(Path("a").c_str(), ""), -2);
  EXPECT_EQ(qvOSRenameFile("", Path("c").c_str()), -1);
  EXPECT_EQ(qvOSRenameFile(Path("a").c_str(), Path("c").c_str()), 0);
  EXPECT_EQ(Read(Path("c")), "first");
  EXPECT_FALSE(Exists(Path("a")));
  EXPECT_NE(qvOSDeleteFile(Path("c").c_str()), 0);
  EXPECT_FALSE(Exists(Path("c")));
  EXPECT_EQ(qvOSDeleteFile(Path("c").c_str()), 0);
  EXPECT_EQ(plat::GetLastError(), 2u);
}

TEST_F(Queries, RenameAcrossFileSystemsCopies) {
  // /dev/shm is a different file system from most test folders.
  struct stat a, b;
  // A plain rename cannot cross devices, so the copying path is reached only when the two st_dev
  // values differ.
  if (stat("/dev/shm", &b) != 0 || stat(root_.c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system";
  // This file lies outside the fixture's folder, so the test removes it itself at the end; the
  // process id keeps parallel runs apart.
  std::string other = "/dev/shm/qvfile_rename_" + std::to_string(getpid());
  Write(Path("src"), "payload");
  ASSERT_EQ(chmod(Path("src").c_str(), 0640), 0);
  EXPECT_EQ(qvOSRenameFile(Path("src").c_str(), other.c_str()), 0);
  EXPECT_EQ(Read(other), "payload");
  EXPECT_FALSE(Exists(Path("src")));
  struct stat st;
  ASSERT_EQ(stat(other.c_str(), &st), 0);
  // The copy must carry the mode over. It was set with chmod, so the umask has no influence on
  // 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  Write(Path("src2"), "x");
  // The copying path also refuses an existing target, and the source must then stay.
  EXPECT_EQ(qvOSRenameFile(Path("src2").c_str(), other.c_str()), -1);
  EXPECT_TRUE(Exists(Path("src2")));
  unlink(other.c_str());
}

TEST_F(Queries, MakeAndRemoveFolders) {
  // The preset 99 shows that success resets the last error to 0.
  plat::SetLastError(99);
  EXPECT_EQ(qvOSMakeDir(Path("d").c_str(), 509), 0);
  EXPECT_EQ(plat::GetLastError(), 0u);
  // A failure answers the error code itself: 183 for an existing folder, 3 for a missing parent.
  // Only the empty path answers -1.
  EXPECT_EQ(qvOSMakeDir(Path("d").c_str(), 509), 183);
  EXPECT_EQ(qvOSMakeDir(Path("x/y").c_str(), 509), 3);
  EXPECT_EQ(qvOSMakeDir("", 509), -1);
  EXPECT_EQ(qvOSMakeDir("C:\\x", 509), 3);
  EXPECT_NE(qvOSRemoveDirectory(Path("d").c_str()), 0);
  EXPECT_FALSE(Exists(Path("d")));
  EXPECT_EQ(qvOSRemoveDirectory(""), -1);
  EXPECT_EQ(qvOSRemoveDirectory(Path("d").c_str()), 0);
}

TEST_F(Queries, RecursiveRemoveNeverLeavesTheTree) {
  // tree/{a, sub/{b, ro (read-only)}, link -> outside, sub/flink -> outside/keep}
  ASSERT_EQ(mkdir(Path("outside").c_str(), 0755), 0);
  Write(Path("outside/keep"), "keep");
  ASSERT_EQ(mkdir(Path("tree").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("tree/sub").c_str(), 0755), 0);
  Write(Path("tree/a"), "a");
  Write(Path("tree/sub/b"), "b");
  Write(Path("tree/sub/ro"), "ro");
  // On Linux, deleting depends on the folder's permissions and not the file's, so a read-only file
  // must not stop the removal.
  ASSERT_EQ(chmod(Path("tree/sub/ro").c_str(), 0444), 0);
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("tree/link").c_str()), 0);
  ASSERT_EQ(symlink(Path("outside/keep").c_str(), Path("tree/sub/flink").c_str()), 0);
  // Both links must go as links. Following "link" would empty "outside", and the kept file proves
  // that this did not happen.
  EXPECT_NE(qvOSRemoveDirectoryRecursive(Path("tree").c_str()), 0);
  EXPECT_FALSE(Exists(Path("tree")));
  EXPECT_EQ(Read(Path("outside/keep")), "keep");

  // A link given as the folder itself is not followed.
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("top").c_str()), 0);
  EXPECT_EQ(qvOSRemoveDirectoryRecursive(Path("top").c_str()), 0);
  EXPECT_EQ(Read(Path("outside/keep")), "keep");
  EXPECT_EQ(qvOSRemoveDirectoryRecursive(Path("none").c_str()), 0);
}

TEST_F(Queries, CurrentFolderAndSecurity) {
  EXPECT_EQ(qvOSChangeDir(root_.c_str()), 1);
  char cwd[4096];
  EXPECT_EQ(qvOSGetCWD(cwd), 0);
  char real[4096];
  // The current folder is reported with links resolved, so the expected path is resolved as well
  // before comparing.
  ASSERT_NE(realpath(root_.c_str(), real), nullptr);
  EXPECT_STREQ(cwd, real);
  EXPECT_EQ(qvOSChangeDir(""), -1);
  // 0 is a folder that cannot be entered, -1 an empty path, and 1 success.
  EXPECT_EQ(qvOSChangeDir(Path("none").c_str()), 0);

  Write(Path("f"), "x");
  EXPECT_EQ(qvOSGetFileSecurity(Path("f").c_str()), 1u);
  // 2 marks a missing file; an existing one answers 1.
  EXPECT_EQ(qvOSGetFileSecurity(Path("none").c_str()), 2u);
  EXPECT_EQ(qvOSGetFileVersion("libc.so.6", nullptr, nullptr), 0);
  uint32_t ls = 7, ms = 7;
  EXPECT_EQ(qvOSGetFileVersion(Path("f").c_str(), &ls, &ms), 0);
  EXPECT_EQ(qvOSFileIsInArchive(), 0);
  EXPECT_EQ(qvOSFileNameIsInArchive(Path("f").c_str()), 0);
  EXPECT_EQ(qvOSGetFilenameFromHandle(1), 0);
}

TEST_F(Queries, TempFolderAndNames) {
  char buf[4096];
  uint32_t n = qvOSGetTempPath(sizeof buf, buf);
  EXPECT_EQ(std::string(buf), tmp_ + "/");
  // On success the count leaves out the terminator.
  EXPECT_EQ(n, tmp_.size() + 1);
  // A buffer that is too small gets the size needed instead: the path, its added slash and the
  // terminator.
  EXPECT_EQ(qvOSGetTempPath(3, buf), tmp_.size() + 2);

  char name[260];
  // Number 0 asks for a free name and creates the file. Only three characters of the prefix are
  // used, so "qvxyz" gives "qvx".
  uint32_t u = qvOSGetTempFileName(tmp_.c_str(), "qvxyz", 0, name);
  ASSERT_NE(u, 0u);
  char expect[64];
  std::snprintf(expect, sizeof expect, "/qvx%X.TMP", u);
  EXPECT_EQ(std::string(name), tmp_ + expect);
  EXPECT_TRUE(Exists(name));
  uint32_t u2 = qvOSGetTempFileName(tmp_.c_str(), "qvx", 0, name);
  // The first file still exists, so its number cannot be given out again.
  EXPECT_NE(u2, u);
  // A given number is cut to its low 16 bits, 0x1ABCD to 0xABCD, and no file is created.
  EXPECT_EQ(qvOSGetTempFileName(tmp_.c_str(), "p", 0x1ABCD, name), 0xABCDu);
  EXPECT_EQ(std::string(name), tmp_ + "/pABCD.TMP");
  EXPECT_FALSE(Exists(name));
  EXPECT_EQ(qvOSGetTempFileName(Path("none").c_str(), "p", 0, name), 0u);
  EXPECT_EQ(plat::GetLastError(), 267u);
}

TEST_F(Queries, CommandLineAndDriveType) {
  char line[8191];
  int32_t n = qvOsGetCommandLine(line);
  EXPECT_GT(n, 0);
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(line));
  EXPECT_NE(std::string(line).find("qvtest_file"), std::string::npos);
  struct statfs fs;
  // The answer depends on what is mounted there, so it is checked only when statfs reports this
  // type.
  if (statfs("/dev/shm", &fs) == 0 && fs.f_type == 0x01021994) {
    EXPECT_EQ(qvOSGetDriveType("/dev/shm"), 6u);
  }
  // A missing path and a drive letter path both answer 1.
  EXPECT_EQ(qvOSGetDriveType(Path("none").c_str()), 1u);
  EXPECT_EQ(qvOSGetDriveType("C:\\"), 1u);
}

}  // namespace
