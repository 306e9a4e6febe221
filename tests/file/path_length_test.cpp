// Paths too long for the file layer: every call that names a file or folder
// fails with last error 206, whichever limit the path passes and wherever
// it passes it (the path as given, a name in it, or its redirected form).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "file/file_env.h"
#include "file/path_forms.h"
#include "platform/last_error.h"
#include "qvutil.h"

namespace {

struct LengthCase {
  const char* what;
  std::function<std::string(const std::string& root)> path;
  bool by_redirection = false;  // too long only once redirected
};

// A path of exactly n bytes below root: names of 9 bytes and a last one
// that fills up.
std::string DeepPath(const std::string& root, size_t n) {
  std::string p = root;
  while (p.size() + 30 <= n) p += "/aaaaaaaaa";
  p += "/";
  return p + std::string(n - p.size(), 'z');
}

const LengthCase kPaths[] = {
    {"name of 256 bytes", [](const std::string& r) { return r + "/" + std::string(256, 'n'); }},
    {"name of 300 bytes inside the path",
     [](const std::string& r) { return r + "/" + std::string(300, 'n') + "/file.bin"; }},
    {"path of 5000 bytes", [](const std::string& r) { return DeepPath(r, 5000); }},
    {"path of exactly 4096 bytes", [](const std::string& r) { return DeepPath(r, 4096); }},
    {"name of 5000 bytes", [](const std::string& r) { return r + "/" + std::string(5000, 'n'); }},
    {"path that redirection makes longer than 4095 bytes",
     [](const std::string&) { return DeepPath("/redirect", 4093); }, true},
};

struct CallCase {
  const char* name;
  std::function<int64_t(const char* path, const std::string& local)> call;
  int64_t failure;  // the call's answer for a path it cannot use
  bool redirects = true;
};

const CallCase kCalls[] = {
    {"qvOSCreateFile read",
     [](const char* p, const std::string&) {
       return qvOSCreateFile(p, QV_GENERIC_READ, 0, nullptr, QV_OPEN_EXISTING, QVOS_FILE_NO_WAIT, -1);
     },
     -1},
    {"qvOSCreateFile write",
     [](const char* p, const std::string&) {
       return qvOSCreateFile(p, QV_GENERIC_WRITE, 0, nullptr, QV_CREATE_ALWAYS, 0, -1);
     },
     -1},
    {"qvOSFileExists", [](const char* p, const std::string&) -> int64_t { return qvOSFileExists(p); }, 0},
    {"qvOSGetFileAttributes", [](const char* p, const std::string&) -> int64_t { return qvOSGetFileAttributes(p); },
     0xFFFFFFFF},
    {"qvOSFileTimeModified", [](const char* p, const std::string&) -> int64_t { return qvOSFileTimeModified(p); }, 0},
    {"qvOSSetFileReadOnly", [](const char* p, const std::string&) -> int64_t { return qvOSSetFileReadOnly(p, 1); }, -1},
    {"qvOSDeleteFile", [](const char* p, const std::string&) -> int64_t { return qvOSDeleteFile(p); }, 0},
    {"qvOSRenameFile from", [](const char* p, const std::string& l) -> int64_t { return qvOSRenameFile(p, l.c_str()); },
     -1},
    {"qvOSRenameFile to", [](const char* p, const std::string& l) -> int64_t { return qvOSRenameFile(l.c_str(), p); },
     -1},
    {"qvOSMakeDir", [](const char* p, const std::string&) -> int64_t { return qvOSMakeDir(p, 0755); }, 206},
    {"qvOSRemoveDirectory", [](const char* p, const std::string&) -> int64_t { return qvOSRemoveDirectory(p); }, 0},
    {"qvOSChangeDir", [](const char* p, const std::string&) -> int64_t { return qvOSChangeDir(p); }, 0},
    {"qvOSFindFirstFile",
     [](const char* p, const std::string&) -> int64_t {
       FindFileData data;
       return qvOSFindFirstFile(p, &data);
     },
     -1, false},
    {"qvOSCopyFile to", [](const char* p, const std::string& l) -> int64_t { return qvOSCopyFile(l.c_str(), p, 0); }, 0,
     false},
};

class PathLength : public qvtest::FileEnv {
 protected:
  void SetUp() override {
    qvtest::FileEnv::SetUp();
    qv_file::SetRedirectionForTest("/redirect", root_.c_str());
  }
  void TearDown() override {
    qv_file::SetRedirectionForTest(nullptr, nullptr);
    qvtest::FileEnv::TearDown();
  }
};

TEST_F(PathLength, EveryCallAnswers206) {
  const std::string local = Path("local.bin");
  for (const LengthCase& p : kPaths) {
    const std::string path = p.path(root_);
    for (const CallCase& c : kCalls) {
      if (p.by_redirection && !c.redirects) continue;
      SCOPED_TRACE(std::string(p.what) + ", " + c.name);
      Write(local, "x");
      plat::SetLastError(0);
      EXPECT_EQ(c.call(path.c_str(), local), c.failure);
      EXPECT_EQ(plat::GetLastError(), 206u);
    }
  }
  // The limits themselves are allowed: a name of 255 bytes is made, found
  // and removed.
  const std::string longest = Path(std::string(255, 'n'));
  ASSERT_EQ(qvOSMakeDir(longest.c_str(), 0755), 0);
  EXPECT_TRUE(qvOSFileIsDir(longest.c_str()));
  EXPECT_EQ(qvOSRemoveDirectory(longest.c_str()), 1);
}

TEST_F(PathLength, AMalformedRangeStaysAnInvalidArgument) {
  const std::string bad = Path("f.bin") + "?qvosfileoffset=x";
  Write(Path("f.bin"), "abc");
  EXPECT_EQ(qvOSCreateFile(bad.c_str(), QV_GENERIC_READ, 0, nullptr, QV_OPEN_EXISTING, 0, -1), -1);
  EXPECT_EQ(plat::GetLastError(), 22u);
}

}  // namespace
