// Folder enumeration over real folders in a temporary home.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "diag/diag_fakes.h"
#include "platform/last_error.h"
#include "qvutil.h"
#include "support/debug_capture.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// The gap between 1601 and 1970 in ticks of 100 ns: 11644473600 seconds times 10000000.
constexpr int64_t kEpochOffset = 116444736000000000LL;

// Gives each test its own media folder. The root ends in a slash, so a test can append a name or a
// pattern directly.
class Find : public ::testing::Test {
 protected:
  void SetUp() override {
    root = home.path + "/media/";
    fs::create_directories(root);
  }
  // Parent folders are made on the way, so "sub1/deep/c.txt" works on an empty root.
  void Touch(const std::string& rel, const std::string& content = "x") {
    fs::create_directories(fs::path(root + rel).parent_path());
    qvtest::WriteFile(root + rel, content);
  }
  // Every name of an enumeration, in order; the last error after it.
  static std::vector<std::string> List(const std::string& pattern, uint32_t* end_error = nullptr) {
    std::vector<std::string> names;
    FindFileData d;
    const int64_t h = qvOSFindFirstFile(pattern.c_str(), &d);
    // A failed start leaves end_error untouched, so the caller keeps the value it put there.
    if (h == -1) return names;
    // The first call already delivers a record, so the name is stored before the next one is asked
    // for.
    do names.push_back(d.cFileName);
    while (qvOSFindNextFile(h, &d) != 0);
    // Read before the close below, which could change the last error.
    if (end_error != nullptr) *end_error = plat::GetLastError();
    EXPECT_NE(qvOSFindClose(h), 0);
    return names;
  }
  static FindFileData One(const std::string& path) {
    FindFileData d;
    // Fills the record with junk, so a field the search forgets to write shows up: a zero size
    // half or an empty alternate name must really have been stored.
    std::memset(&d, 0xAB, sizeof d);
    const int64_t h = qvOSFindFirstFile(path.c_str(), &d);
    EXPECT_NE(h, -1) << path;
    if (h != -1) qvOSFindClose(h);
    return d;
  }
  qvtest::TempHome home;
  std::string root;
};

TEST_F(Find, RecordHasTheWindowsLayout) {
  // Callers may rely on these byte positions. Attributes take 4 bytes, three times of 8 bytes
  // bring the size to offset 28, and the name has 304 - 44 = 260 bytes.
  EXPECT_EQ(sizeof(FindFileData), 320u);
  EXPECT_EQ(offsetof(FindFileData, ftCreationTime), 4u);
  EXPECT_EQ(offsetof(FindFileData, nFileSizeHigh), 28u);
  EXPECT_EQ(offsetof(FindFileData, cFileName), 44u);
  EXPECT_EQ(offsetof(FindFileData, cAlternateFileName), 304u);
}

// The label becomes part of the test's name, so it may hold only letters and digits. The pattern
// is appended to the root.
struct PatternCase {
  const char* label;
  const char* pattern;
  std::vector<std::string> names;
};

class FindPatterns : public Find, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(FindPatterns, MatchCaseInsensitivelyInSortedOrder) {
  // The names are created out of order and in mixed case, so a sorted answer cannot come from
  // creation order. The accented name has two-byte characters.
  for (const char* n : {"b.TXT", "A.txt", "a2.txt", "c.log", "Zeta", "\xC3\xA9t\xC3\xA9.txt", "noext"}) Touch(n);
  // A folder with an extension shows that patterns match folders as well as files.
  fs::create_directories(root + "Sub.txt");
  uint32_t end = 0;
  EXPECT_EQ(List(root + GetParam().pattern, &end), GetParam().names);
  // List sets the end value only when a search started, so it is checked only when names are
  // expected.
  if (!GetParam().names.empty()) {
    EXPECT_EQ(end, 18u) << "the end of a search";
  }
}

// Order ignores case, so "b.TXT" comes before "c.log", and the accented name sorts last. "*.*"
// matches like "*", which is why "noext" appears in both lists. One question mark takes one
// character: "?.txt" leaves out "a2.txt", while "?t?.txt" matches the accented name although each
// accented letter is two bytes. The last case enters a folder and leaves it again through "..".
INSTANTIATE_TEST_SUITE_P(
    Cases, FindPatterns,
    ::testing::Values(
        PatternCase{
            "Star",
            "*",
            {".", "..", "A.txt", "a2.txt", "b.TXT", "c.log", "noext", "Sub.txt", "Zeta", "\xC3\xA9t\xC3\xA9.txt"}},
        PatternCase{
            "StarDotStarIsStar",
            "*.*",
            {".", "..", "A.txt", "a2.txt", "b.TXT", "c.log", "noext", "Sub.txt", "Zeta", "\xC3\xA9t\xC3\xA9.txt"}},
        PatternCase{"Extension", "*.txt", {"A.txt", "a2.txt", "b.TXT", "Sub.txt", "\xC3\xA9t\xC3\xA9.txt"}},
        PatternCase{"UpperCasePattern", "*.TXT", {"A.txt", "a2.txt", "b.TXT", "Sub.txt", "\xC3\xA9t\xC3\xA9.txt"}},
        PatternCase{"QuestionMarkIsOneCharacter", "?.txt", {"A.txt", "b.TXT"}},
        PatternCase{"QuestionMarkTakesAWholeUtf8Character", "?t?.txt", {"\xC3\xA9t\xC3\xA9.txt"}},
        PatternCase{"Prefix", "a*", {"A.txt", "a2.txt"}}, PatternCase{"NameWithoutWildcards", "c.log", {"c.log"}},
        PatternCase{"BackslashSeparators", "Sub.txt\\..\\*.log", {"c.log"}}),
    [](const ::testing::TestParamInfo<PatternCase>& info) { return std::string(info.param.label); });

TEST_F(Find, BothSeparatorsAreAccepted) {
  Touch("deep/one.mov");
  // Without handling of the backslash, "deep\*.mov" would be a single odd name in the root.
  EXPECT_EQ(List(root + "deep\\*.mov"), std::vector<std::string>{"one.mov"});
  EXPECT_EQ(List(root + "deep/*.MOV"), std::vector<std::string>{"one.mov"});
}

// The flag tells whether the failure should also produce a debug message; an ordinary miss stays
// silent.
struct FailureCase {
  const char* label;
  const char* pattern;  // "@" is the media folder
  uint32_t error;
  bool reported;
};

class FindFailures : public Find, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FindFailures, SetTheLastErrorAndReportOnlyTheUnexpected) {
  Touch("only.txt");
  std::string pattern = GetParam().pattern;
  // The root exists only at run time, so the static case table marks its place with "@".
  if (pattern[0] == '@') pattern.replace(0, 1, root);
  qvtest::DebugCapture capture;
  FindFileData d;
  plat::SetLastError(0);
  EXPECT_EQ(qvOSFindFirstFile(pattern.c_str(), &d), -1);
  EXPECT_EQ(plat::GetLastError(), GetParam().error);
  if (GetParam().reported) {
    ASSERT_EQ(capture.messages().size(), 1u);
    // rfind from position 0 tests that the message starts with this text; what follows "error " is
    // left open.
    EXPECT_EQ(capture.messages()[0].rfind("Unable to start find file <" + pattern + ">, error ", 0), 0u)
        << capture.messages()[0];
  } else {
    EXPECT_TRUE(capture.messages().empty());
    EXPECT_TRUE(qvtest::ReadWholeList().empty());
  }
}

// Error 2 means the folder was there but nothing matched. Error 3 means there was no such folder,
// which includes a file used as one and a drive letter path. The network share alone is reported.
INSTANTIATE_TEST_SUITE_P(Cases, FindFailures,
                         ::testing::Values(FailureCase{"NoMatch", "@*.mov", 2, false},
                                           FailureCase{"NoSuchName", "@missing.txt", 2, false},
                                           FailureCase{"MissingFolder", "@nowhere/*", 3, false},
                                           FailureCase{"FileAsFolder", "@only.txt/*", 3, false},
                                           FailureCase{"DriveLetter", "C:\\media\\*", 3, false},
                                           FailureCase{"Unc", "\\\\server\\share\\*", 53, true}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.label);
                         });

TEST_F(Find, BadArgumentsAndHandles) {
  FindFileData d;
  EXPECT_EQ(qvOSFindFirstFile(nullptr, &d), -1);
  EXPECT_EQ(plat::GetLastError(), 3u);
  EXPECT_EQ(qvOSFindFirstFile((root + "*").c_str(), nullptr), -1);
  EXPECT_EQ(plat::GetLastError(), 87u);
  // An arbitrary value no failure here would set, so finding it again proves that nothing wrote
  // the last error.
  plat::SetLastError(1234);
  EXPECT_EQ(qvOSFindNextFile(-1, &d), 0);
  EXPECT_EQ(plat::GetLastError(), 1234u) << "handle -1 leaves the last error alone";
  EXPECT_EQ(qvOSFindClose(0), 0);
  EXPECT_EQ(qvOSFindClose(-1), 0);
  EXPECT_EQ(qvOSFindGetSeparator(-1), nullptr);
  EXPECT_EQ(qvOSFindGetSeparator(0), nullptr);

  const int64_t h = qvOSFindFirstFile((root + "*").c_str(), &d);
  ASSERT_NE(h, -1);
  EXPECT_STREQ(qvOSFindGetSeparator(h), "/");
  // A null record fails the call but does not end the search: the handle stays valid and still has
  // to be closed.
  EXPECT_EQ(qvOSFindNextFile(h, nullptr), 0);
  EXPECT_EQ(plat::GetLastError(), 87u);
  EXPECT_NE(qvOSFindClose(h), 0);
}

TEST_F(Find, EntryFieldsComeFromTheFileSystem) {
  Touch("clip.mov", "12345");
  // Access time first, write time second, each with a fraction: 0.25 s must come out as 2500000
  // ticks.
  const struct timespec times[2] = {{1700000000, 500000000}, {1600000000, 250000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, (root + "clip.mov").c_str(), times, 0), 0);
  FindFileData d = One(root + "clip.mov");
  EXPECT_EQ(d.dwFileAttributes, 0x80u);
  EXPECT_EQ(d.nFileSizeHigh, 0u);
  EXPECT_EQ(d.nFileSizeLow, 5u);
  // The time is stored as two 32-bit halves, which are joined before comparing.
  const uint64_t written = (uint64_t{d.ftLastWriteTime.high} << 32) | d.ftLastWriteTime.low;
  const uint64_t accessed = (uint64_t{d.ftLastAccessTime.high} << 32) | d.ftLastAccessTime.low;
  EXPECT_EQ(written, static_cast<uint64_t>(kEpochOffset + 1600000000LL * 10000000 + 2500000));
  EXPECT_EQ(accessed, static_cast<uint64_t>(kEpochOffset + 1700000000LL * 10000000 + 5000000));
  EXPECT_STREQ(d.cAlternateFileName, "");

  // 5 GiB, sparse.
  const int fd = open((root + "big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // Sets the length without writing data. 5 GiB is 0x140000000, so the high half is 1 and the low
  // half 0x40000000.
  ASSERT_EQ(ftruncate(fd, 5LL << 30), 0);
  close(fd);
  d = One(root + "big.bin");
  EXPECT_EQ(d.nFileSizeHigh, 1u);
  EXPECT_EQ(d.nFileSizeLow, 0x40000000u);

  fs::create_directories(root + "folder");
  EXPECT_EQ(One(root + "folder").dwFileAttributes, 0x10u);
  Touch(".hidden");
  // Hidden stands alone, without the normal flag 0x80 seen on the clip; the read-only file below
  // behaves the same way.
  EXPECT_EQ(One(root + ".hidden").dwFileAttributes, 0x2u);
  Touch("locked");
  chmod((root + "locked").c_str(), 0444);
  EXPECT_EQ(One(root + "locked").dwFileAttributes, 0x1u);
  ASSERT_EQ(symlink((root + "folder").c_str(), (root + "to-folder").c_str()), 0);
  d = One(root + "to-folder");
  // 0x400 marks the link and 0x10 comes from its target, a folder. The reserved field then carries
  // the tag for a symbolic link.
  EXPECT_EQ(d.dwFileAttributes, 0x410u);
  EXPECT_EQ(d.dwReserved0, 0xA000000Cu);
  ASSERT_EQ(symlink((root + "clip.mov").c_str(), (root + "to-clip").c_str()), 0);
  d = One(root + "to-clip");
  EXPECT_EQ(d.dwFileAttributes, 0x400u);
  EXPECT_EQ(d.nFileSizeLow, 5u) << "a link shows its target's size";
}

TEST_F(Find, FileCountCountsFilesOnly) {
  Touch("a.mov");
  Touch("b.mov");
  for (const char* f : {"x", "y", "z"}) fs::create_directories(root + f);
  // The three folders are not counted, and neither are the "." and ".." entries that a search for
  // "*" returns.
  EXPECT_EQ(qvOSFileCount(root.c_str()), 2u);
  EXPECT_EQ(qvOSFileCount((home.path + "/media").c_str()), 2u) << "the separator is added";
  EXPECT_EQ(qvOSFileCount((home.path + "/media\\").c_str()), 2u);
  EXPECT_EQ(qvOSFileCount((root + "missing").c_str()), 0u);
  EXPECT_EQ(qvOSFileCount(""), 0u);
  EXPECT_EQ(qvOSFileCount(nullptr), 0u);
  // A path too long for the buffer counts as 0, the same answer as an empty or missing folder.
  EXPECT_EQ(qvOSFileCount(std::string(4096, 'a').c_str()), 0u);
}

// ---- recursive walk ----

struct Walk {
  // Carries a walk's settings in and its findings out. It reaches the callback as the context
  // number.
  std::vector<std::string> seen;  // paths relative to the root
  std::string root;
  std::string skip;  // a folder to keep out of
  std::string stop_at;
  uint32_t stop_value = 0;
};

// Callback for the walk: 0 continues, QV_RECURSE_SKIP keeps out of the folder just reported, and
// another value ends the walk and becomes its result. The context must be the address of a live
// Walk whose root is the one being walked, since the root's length is cut off each path.
uint32_t Record(uint64_t context, const char* path, uint32_t attributes) {
  auto* w = reinterpret_cast<Walk*>(context);
  std::string rel = std::string(path).substr(w->root.size());
  // Folder paths arrive with a closing slash, so "sub1" is stored as "sub1/ D".
  w->seen.push_back(rel + ((attributes & 0x10) != 0 ? " D" : ""));
  // Left empty, skip and stop_at match nothing, because the root itself is not reported.
  if (rel == w->skip) return QV_RECURSE_SKIP;
  if (rel == w->stop_at) return w->stop_value;
  return 0;
}

class Recurse : public Find {
 protected:
  void SetUp() override {
    // Must run first: it sets the root that the calls below build on.
    Find::SetUp();
    Touch("a.txt");
    Touch("sub1/b.txt");
    Touch("sub1/deep/c.txt");
    Touch("sub2/d.txt");
    // A link back to the root: following it would loop to the path limit.
    EXPECT_EQ(symlink(root.c_str(), (root + "loop").c_str()), 0);
    walk.root = root;
  }

 public:
  // Public because the thread in the deep test calls it through a plain Recurse pointer, which a
  // derived test class may not do with a protected member.
  uint32_t Run(uint32_t flags) {
    return qvOSRecurseDirectory(reinterpret_cast<uint64_t>(&walk), root.c_str(), Record, flags);
  }

 protected:
  Walk walk;
};

TEST_F(Recurse, FlagsChooseWhatIsVisited) {
  // A folder is reported before its contents. The link "loop" is reported like a folder but never
  // entered, so nothing appears below it. Without the subfolder flag, folders can still be
  // reported, but the walk stays in the root.
  const struct {
    uint32_t flags;
    std::vector<std::string> seen;
  } cases[] = {
      {0, {"a.txt"}},
      {QV_RECURSE_SUBFOLDERS, {"a.txt", "sub1/b.txt", "sub1/deep/c.txt", "sub2/d.txt"}},
      {QV_RECURSE_SUBFOLDERS | QV_RECURSE_FOLDERS,
       {"a.txt", "loop/ D", "sub1/ D", "sub1/b.txt", "sub1/deep/ D", "sub1/deep/c.txt", "sub2/ D", "sub2/d.txt"}},
      {QV_RECURSE_SUBFOLDERS | QV_RECURSE_FOLDERS | QV_RECURSE_NO_FILES,
       {"loop/ D", "sub1/ D", "sub1/deep/ D", "sub2/ D"}},
      {QV_RECURSE_FOLDERS, {"a.txt", "loop/ D", "sub1/ D", "sub2/ D"}},
  };
  for (const auto& c : cases) {
    // Record only appends, so the entries of the previous case must go first.
    walk.seen.clear();
    EXPECT_EQ(Run(c.flags), 0u) << c.flags;
    EXPECT_EQ(walk.seen, c.seen) << c.flags;
  }
}

TEST_F(Recurse, SkipKeepsOutOfAFolderAndStopEndsTheWalk) {
  // The closing slash is needed, because Record compares the path as the walk gives it. The folder
  // is still recorded; only its contents are missing.
  walk.skip = "sub1/";
  EXPECT_EQ(Run(QV_RECURSE_SUBFOLDERS | QV_RECURSE_FOLDERS), 0u);
  EXPECT_EQ(walk.seen, (std::vector<std::string>{"a.txt", "loop/ D", "sub1/ D", "sub2/ D", "sub2/d.txt"}));

  // Replaces the whole state in field order: seen, root, skip, stop_at, stop_value. The 77 comes
  // back as the walk's own answer, and "sub1/deep" and "sub2" are never reached.
  walk = Walk{{}, root, "", "sub1/b.txt", 77};
  EXPECT_EQ(Run(QV_RECURSE_SUBFOLDERS), 77u);
  EXPECT_EQ(walk.seen, (std::vector<std::string>{"a.txt", "sub1/b.txt"}));
}

TEST_F(Recurse, BadRootsAnswerAllBits) {
  // The context is 0, which Record would use as a pointer, so these calls also show that the
  // callback is not run for a bad root.
  EXPECT_EQ(qvOSRecurseDirectory(0, (root + "a.txt").c_str(), Record, 1), 0xFFFFFFFFu);
  EXPECT_EQ(qvOSRecurseDirectory(0, (root + "missing").c_str(), Record, 1), 0xFFFFFFFFu);
  EXPECT_EQ(qvOSRecurseDirectory(0, "", Record, 1), 0xFFFFFFFFu);
  EXPECT_EQ(qvOSRecurseDirectory(0, nullptr, Record, 1), 0xFFFFFFFFu);
  EXPECT_EQ(qvOSRecurseDirectory(0, root.c_str(), nullptr, 1), 0xFFFFFFFFu);
}

// A walk 200 folders deep on a thread with a 512 KiB stack: the walk keeps
// its per-folder state on the heap, so depth costs no stack.
TEST_F(Recurse, DeepTreesUseNoStackPerLevel) {
  std::string deep = root;
  for (int level = 0; level < 200; ++level) {
    deep += "d/";
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  qvtest::WriteFile(deep + "bottom.txt", "x");
  // The walk stops at the deepest file, so the answer 5 proves that it got all the way down.
  walk.stop_at = deep.substr(root.size()) + "bottom.txt";
  walk.stop_value = 5;
  // A thread takes a single pointer, so the fixture and the place for the answer travel together.
  struct Args {
    Recurse* self;
    uint32_t result;
  } args{this, 0};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 512 KiB over 200 levels leaves about 2600 bytes each. A walk that kept a 4096-byte path buffer
  // on the stack per level would need 800 KiB and crash.
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* a = static_cast<Args*>(p);
                  a->result = a->self->Run(QV_RECURSE_SUBFOLDERS);
                  return nullptr;
                },
                &args),
            0);
  // The arguments live on this function's stack, so the thread must end before they are read or go
  // away.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(args.result, 5u);
  ASSERT_FALSE(walk.seen.empty());
  EXPECT_EQ(walk.seen.back(), walk.stop_at);
}

// Runs `body` as an unprivileged user: root reads every folder, so a
// folder that cannot be read needs another user. Answers what body wrote
// to its failure text.
template <typename Body>
std::string AsUnprivileged(const std::string& home, Body body) {
  // An ordinary user is already refused by the folder's mode, so no second process is needed.
  if (geteuid() != 0) return body();
  int fds[2];
  if (pipe(fds) != 0) return "pipe";
  const pid_t pid = fork();
  // A failed expectation in the child would not reach the parent's test result, so the outcome
  // travels back through the pipe as text.
  if (pid == 0) {
    close(fds[0]);
    std::string failure;
    // The group goes first, because after setuid the process no longer has the right to change it.
    // The home folder is opened up so that the new user can pass through it.
    if (chmod(home.c_str(), 0755) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
      failure = "cannot drop privileges";
    else
      failure = body();
    if (write(fds[1], failure.data(), failure.size()) < 0) _exit(2);
    // Leaves without running destructors or exit handlers, which belong to the parent's copy of
    // the test.
    _exit(0);
  }
  // While the parent holds its own write end open, the read loop below would never see the end of
  // the pipe.
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  // Waiting comes after the pipe is drained, since a child blocked on a full pipe would never
  // exit.
  waitpid(pid, nullptr, 0);
  return out;
}

TEST_F(Recurse, KeepGoingReportsFolderErrorsAndAnswersTheFirst) {
  chmod((root + "sub1").c_str(), 0);
  // The body may run in a forked child, where changes to the walk are lost to the parent. So it
  // checks everything itself and returns text, empty on success.
  const std::string failure = AsUnprivileged(home.path, [this]() -> std::string {
    std::string f;
    {
      qvtest::DebugCapture capture;
      const uint32_t r = Run(QV_RECURSE_SUBFOLDERS | QV_RECURSE_KEEP_GOING);
      // Error 5 from "sub1" is kept as the answer, while "sub2" must still be visited.
      if (r != 5) f += "answer " + std::to_string(r) + " instead of 5 (access denied); ";
      if (walk.seen != std::vector<std::string>{"a.txt", "sub2/d.txt"}) f += "wrong entries; ";
      const std::string text = capture.text();
      if (text.find("qvOSRecurseDirectory: unable to enumerate " + root + "sub1/ (error 5)") == std::string::npos ||
          text.find("qvOSRecurseDirectory: continuing after directory error 5 at " + root + "sub1/") ==
              std::string::npos)
        f += "reports: " + text + "; ";
    }
    walk.seen.clear();
    // The answer is 0 here, so a caller without the flag cannot tell a refused folder from an
    // empty one.
    if (Run(QV_RECURSE_SUBFOLDERS) != 0) f += "without the flag an unreadable folder must count as empty; ";
    if (walk.seen != std::vector<std::string>{"a.txt", "sub2/d.txt"}) f += "wrong entries without the flag; ";
    return f;
  });
  // Access is restored before the check, so that the folder can be cleaned up even when the test
  // fails.
  chmod((root + "sub1").c_str(), 0755);
  EXPECT_EQ(failure, "");
}

}  // namespace
