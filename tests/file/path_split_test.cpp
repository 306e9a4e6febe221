/*
 * Exercises the text side of path handling: splitting a path into parts, joining parts, resolving
 * dots and testing extensions, mostly with literals compared against the caller's buffer. The
 * failing calls are judged by return value, buffer content and last error together; the last error
 * is usually set to 0 first, so a value seen later comes from the call under test. The closing
 * fixture tests need real folders, because there the path is turned into directories on disk.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "file_env.h"
#include "platform/last_error.h"
#include "qvutil/file.h"
#include "support/debug_capture.h"

namespace {

// The expected parts keep their punctuation: dir ends in its separator and ext starts with its
// dot, so plain concatenation gives the path back.
struct SplitCase {
  const char* path;
  const char* drive;
  const char* dir;
  const char* name;
  const char* ext;
};

TEST(PathSplit, SplitTable) {
  // The query is dropped before splitting, so the dot in "a=b.c" does not count. The last dot
  // decides the extension: "y.tar.gz" gives "y.tar" and ".gz". Once a path holds a backslash, a
  // forward slash no longer separates: "a\b/c.d" gives dir "a\" and name "b/c".
  const SplitCase cases[] = {
      {"C:\\dir\\file.txt", "C:", "\\dir\\", "file", ".txt"},
      {"file.txt", "", "", "file", ".txt"},
      {"C:\\dir\\", "C:", "\\dir\\", "", ""},
      {"s3://bucket/a/b.mov?versionId=3", "", "s3://bucket/a/", "b", ".mov"},
      {"https://h/x/y.tar.gz?a=b.c", "", "https://h/x/", "y.tar", ".gz"},
      {"C:/dir/f.mxf", "C:", "/dir/", "f", ".mxf"},
      {"/home/u/a.b/c", "", "/home/u/a.b/", "c", ""},
      {"/file.txt", "", "/", "file", ".txt"},
      {"video/clip.mov", "", "video/", "clip", ".mov"},
      {"./clip.mov", "", "./", "clip", ".mov"},
      {".\\a\\b.c", "", ".\\a\\", "b", ".c"},
      {"C:file.txt", "C:", "", "file", ".txt"},
      {"\\\\srv\\share\\x.y", "", "\\\\srv\\share\\", "x", ".y"},
      {"a\\b/c.d", "", "a\\", "b/c", ".d"},
      {"", "", "", "", ""},
      {"?:/", "", "", "", ""},  // nothing before the query
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.path);
    // The "?" in each buffer shows that an absent part is written as an empty string and not left
    // as it was. Three bytes hold the drive letter, the colon and the terminator.
    char drive[3] = "?", dir[4096] = "?", name[256] = "?", ext[256] = "?";
    qvOSSplitPath(c.path, drive, dir, name, ext);
    EXPECT_STREQ(drive, c.drive);
    EXPECT_STREQ(dir, c.dir);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(ext, c.ext);
    // Splitting and making again gives the path back (its query aside).
    char made[4096];
    qvOSMakePath(made, drive, dir, name, ext);
    std::string expect = c.path;
    // Without a query, find answers npos and substr keeps the whole path.
    expect = expect.substr(0, expect.find('?'));
    if (expect == "?:/") expect.clear();
    if (expect != "C:file.txt") {
      EXPECT_EQ(std::string(made), expect);
    }
  }
  // Null for the path and every output must be accepted; reaching the end of the test is the
  // check.
  qvOSSplitPath(nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(PathSplit, LongPartsAreCutWithError34) {
  qvtest::DebugCapture capture;
  std::string path = "C:\\d\\" + std::string(300, 'n') + ".txt";
  char name[256], ext[256];
  plat::SetLastError(0);
  qvOSSplitPath(path.c_str(), nullptr, nullptr, name, ext);
  // 256 bytes hold 255 characters and the terminator. The parts are cut separately, so the
  // extension behind the long name survives whole.
  EXPECT_EQ(std::strlen(name), 255u);
  EXPECT_STREQ(ext, ".txt");
  EXPECT_EQ(plat::GetLastError(), 34u);
  std::string text = capture.text();
  EXPECT_NE(text.find("\nqvOSSplitPath: file name truncated to 255 bytes for <C:\\d\\nnn"), std::string::npos);
  // The second search starts one past the first hit, so npos means the word was reported once.
  EXPECT_EQ(text.find("truncated", text.find("truncated") + 1), std::string::npos);  // one line

  // A cut never splits a UTF-8 character.
  std::string wide = "/d/" + std::string(254, 'a') + "\xc3\xa9";
  // 254 letters and a two-byte character make 256 bytes. Keeping 255 would leave half a character,
  // so the cut moves back to 254.
  qvOSSplitPath(wide.c_str(), nullptr, nullptr, name, nullptr);
  EXPECT_EQ(std::strlen(name), 254u);

  // Without this, the report of the earlier cut would still be in the captured text.
  capture.clear();
  std::string url = "s3://b/" + std::string(5000, 'k') + "?q=1";
  char dir[4096];
  qvOSSplitPath(url.c_str(), nullptr, dir, nullptr, nullptr);
  // The key holds no slash, so the folder part would be short; the report concerns the whole path,
  // which passes 4095 bytes.
  EXPECT_NE(capture.text().find("\nqvOSSplitPath: path truncated to 4095 bytes"), std::string::npos);
}

TEST(PathSplit, MakePath) {
  char out[4096];
  qvOSMakePath(out, "C:", "\\dir", "file", "txt");
  EXPECT_STREQ(out, "C:\\dir\\file.txt");
  // A dot at the end of the name and one at the start of the extension become a single dot.
  qvOSMakePath(out, "C:", "\\dir", "file.", ".txt");
  EXPECT_STREQ(out, "C:\\dir\\file.txt");
  qvOSMakePath(out, nullptr, "s3://b/k", "x", ".mov");
  EXPECT_STREQ(out, "s3://b/k/x.mov");
  qvOSMakePath(out, nullptr, "/home/u", "x", nullptr);
  EXPECT_STREQ(out, "/home/u/x");
  plat::SetLastError(0);
  EXPECT_EQ(qvOSMakePath(nullptr, "C:", nullptr, nullptr, nullptr), 22);
  EXPECT_EQ(plat::GetLastError(), 22u);
  std::string dir(4090, 'd');
  // 4090 + "/" + "name" + ".ext" is 4099 bytes, too many for 4096. The output is emptied, so no
  // half-built path is left.
  EXPECT_EQ(qvOSMakePath(out, nullptr, dir.c_str(), "name", "ext"), 34);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(plat::GetLastError(), 34u);
}

TEST(PathSplit, FullPathIsLexical) {
  char out[4096];
  EXPECT_STREQ(qvOSFullPath(out, "FILE://C:/x", sizeof out), "C:/x");
  EXPECT_STREQ(qvOSFullPath(out, "file:/tmp/x", sizeof out), "/tmp/x");
  // Object store paths come back unchanged, because ".." can be a real part of a key.
  EXPECT_STREQ(qvOSFullPath(out, "s3://b/../k", sizeof out), "s3://b/../k");
  EXPECT_STREQ(qvOSFullPath(out, "/a/./b/../c/", sizeof out), "/a/c/");
  // A ".." at the root has nowhere to go and is dropped.
  EXPECT_STREQ(qvOSFullPath(out, "/../x", sizeof out), "/x");
  EXPECT_STREQ(qvOSFullPath(out, "C:\\a\\..\\b", sizeof out), "C:\\b");
  EXPECT_STREQ(qvOSFullPath(out, "\\\\srv\\sh\\a\\..\\b", sizeof out), "\\\\srv\\sh\\b");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string base = cwd;
  // In the root folder the current path already ends in a slash.
  if (base.back() != '/') base += '/';
  EXPECT_EQ(std::string(qvOSFullPath(out, "no/such/../file", sizeof out)), base + "no/file");
  EXPECT_STREQ(qvOSFullPath(out, "", sizeof out), "");
  // Seven characters and a terminator do not fit 4 bytes: the answer is null and the buffer is
  // emptied.
  EXPECT_EQ(qvOSFullPath(out, "/abcdef", 4), nullptr);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(qvOSFullPath(nullptr, "/a", 10), nullptr);
}

TEST(PathSplit, SmallHelpers) {
  char folder[4096] = "C:\\dir";
  EXPECT_STREQ(MergePath(folder, "f.txt"), "C:\\dir\\f.txt");
  std::strcpy(folder, "C:");
  // No separator follows a bare drive, since "C:\f" would name a different place than "C:f".
  EXPECT_STREQ(MergePath(folder, "f"), "C:f");
  std::strcpy(folder, "/home/u");
  EXPECT_STREQ(MergePath(folder, "f"), "/home/u/f");
  std::string big(4090, 'x');
  std::strcpy(folder, big.c_str());
  plat::SetLastError(0);
  // 4090 + separator + 7 + terminator is 4099 bytes, so the folder stays as it was.
  EXPECT_STREQ(MergePath(folder, "toolong"), big.c_str());
  EXPECT_EQ(plat::GetLastError(), 34u);

  EXPECT_STREQ(SplitPathExt("C:\\a.b\\c.txt"), ".txt");
  EXPECT_STREQ(SplitPathExt("C:\\a.b\\c"), "");
  EXPECT_STREQ(SplitPathExt("/a.b/c"), "");

  char root[4096];
  EXPECT_STREQ(SplitPathRoot(root, "d:\\x\\y"), "d:\\");
  EXPECT_STREQ(SplitPathRoot(root, "\\\\srv\\share\\x"), "\\\\srv\\share\\");
  // With no share given, the root ends after the server name.
  EXPECT_STREQ(SplitPathRoot(root, "\\\\srv"), "\\\\srv\\");
  EXPECT_EQ(SplitPathRoot(root, "/home"), nullptr);
  std::string server = "\\\\" + std::string(5000, 's');
  plat::SetLastError(0);
  EXPECT_EQ(SplitPathRoot(root, server.c_str()), nullptr);
  EXPECT_EQ(plat::GetLastError(), 34u);

  char name[4096] = "clip";
  BuildFileName(name, 7, "mov");
  EXPECT_STREQ(name, "clip7.mov");
  std::strcpy(name, "n");
  // The number is printed as a signed 32-bit value, so all bits set gives -1.
  BuildFileName(name, 0xFFFFFFFFu, ".x");
  EXPECT_STREQ(name, "n-1.x");
  std::strcpy(name, big.c_str());
  plat::SetLastError(0);
  BuildFileName(name, 123456, "ext");
  EXPECT_EQ(std::string(name), big);
  EXPECT_EQ(plat::GetLastError(), 34u);

  char path[4096] = "C:\\d\\clip*.mov";
  EXPECT_EQ(ChangeFileExtension(path, ".mxf"), 0);
  // A star at the end of the name goes away together with the old extension.
  EXPECT_STREQ(path, "C:\\d\\clip.mxf");
  std::strcpy(path, "./v/clip.mov");
  ChangeFileExtension(path, "wav");
  EXPECT_STREQ(path, "./v/clip.wav");
  EXPECT_EQ(ChangeFileExtension(nullptr, "x"), -1);

  char ext[16];
  EXPECT_EQ(ExtractFileExtension("a.mpeg4", ext), 0);
  EXPECT_STREQ(ext, "mpeg");
  EXPECT_EQ(ExtractFileExtension("a.mp;x", ext), 0);
  EXPECT_STREQ(ext, "mp");
  EXPECT_EQ(ExtractFileExtension("none", ext), -1);

  EXPECT_TRUE(CheckFileExtension("clip.MOV", ".mov"));
  EXPECT_FALSE(CheckFileExtension("mov", ".mov"));
  EXPECT_TRUE(CheckFileName("clip.MP4", ".mov;.mp4;.avi"));
  // The empty item between the two semicolons matches nothing.
  EXPECT_FALSE(CheckFileName("clip.mkv", ".mov;;.mp4"));
  EXPECT_FALSE(CheckFileName("clip.mp4", ""));
  EXPECT_TRUE(CheckFileExtensions("a/b.MXF", ".mov;.mxf"));
  EXPECT_FALSE(CheckFileExtensions("a/b.wav", ".mov;.mxf"));
  // A name without an extension passes, and so does a null list; an empty list still refuses
  // "b.wav".
  EXPECT_TRUE(CheckFileExtensions("a/b", ".mov"));
  EXPECT_TRUE(CheckFileExtensions("a/b.wav", nullptr));
  EXPECT_FALSE(CheckFileExtensions("a/b.wav", ""));
}

using MakeDirStructureTest = qvtest::FileEnv;

TEST_F(MakeDirStructureTest, MakesEveryLevel) {
  std::string deep = Path("x/y/z/file.txt");
  // The last piece has an extension, so it is taken for a file name and not created.
  EXPECT_EQ(MakeDirStructure(deep.c_str()), 0);
  EXPECT_TRUE(qvOSFileIsDir(Path("x/y/z").c_str()));
  EXPECT_FALSE(Exists(Path("x/y/z/file.txt")));
  // A last name without an extension is one more level.
  EXPECT_EQ(MakeDirStructure(Path("x/y/z/w").c_str()), 0);
  EXPECT_TRUE(qvOSFileIsDir(Path("x/y/z/w").c_str()));
  // Backslashes work too.
  std::string back = Path("b1\\b2\\");
  EXPECT_EQ(MakeDirStructure(back.c_str()), 0);
  // A backslash is a legal name character on Linux, so looking for "b1/b2" proves that it was
  // treated as a separator.
  EXPECT_TRUE(qvOSFileIsDir(Path("b1/b2").c_str()));
}

TEST_F(MakeDirStructureTest, RelativePathIsMadeBelowTheCurrentFolder) {
  ASSERT_EQ(chdir(root_.c_str()), 0);
  EXPECT_EQ(MakeDirStructure("single/"), 0);
  EXPECT_TRUE(qvOSFileIsDir(Path("single").c_str()));
}

TEST_F(MakeDirStructureTest, Failures) {
  qvtest::DebugCapture capture;
  plat::SetLastError(0);
  EXPECT_EQ(MakeDirStructure(""), -1);
  EXPECT_EQ(plat::GetLastError(), 22u);
  EXPECT_EQ(MakeDirStructure(std::string(4096, 'a').c_str()), -1);
  Write(Path("plain"), "x");
  // A regular file stands where a folder is needed, which fails for root as well.
  EXPECT_EQ(MakeDirStructure(Path("plain/sub/").c_str()), -1);
  EXPECT_NE(capture.text().find("Unable to make directory: " + Path("plain/sub")), std::string::npos);
}

}  // namespace
