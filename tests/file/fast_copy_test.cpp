// Fast copy, extraction and verification: exact contents on a disk and on
// tmpfs (checked with cmp), the destination's name never standing for a
// failed or partial copy, self-copies under other names, progress outputs.
#include "file/fast_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cloud/s3/api/s3_test_support.h"
#include "file/file_env.h"
#include "file/handle_cache.h"
#include "file/local_file.h"
#include "platform/last_error.h"
#include "qvutil.h"
#include "servers/harness.h"
#include "support/temp_home.h"

namespace {

constexpr uint32_t kFailed = 0xFFFFFFFFu;
constexpr uint64_t kMiB = 1u << 20;

// Bytes that differ from block to block and within blocks, so a block
// landing at the wrong place shows.
std::string Pattern(size_t n, uint32_t seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 23);
  }
  return s;
}

bool Cmp(const std::string& args) { return std::system(("cmp -s " + args).c_str()) == 0; }

class FastCopy : public qvtest::FileEnv {
 protected:
  void SetUp() override {
    FileEnv::SetUp();
    // A disk folder (the build tree) and a tmpfs one beside the fixture's.
    std::string disk = std::string(QVTEST_BINARY_DIR) + "/fastcopyXXXXXX";
    ASSERT_NE(mkdtemp(disk.data()), nullptr);
    disk_ = disk;
    char shm[] = "/dev/shm/qvfastcopyXXXXXX";
    if (mkdtemp(shm) != nullptr) shm_ = shm;
  }
  void TearDown() override {
    qv_file::SetLocalReadHookForTest(nullptr);
    qv_file::RegisterGlacierRestore(nullptr);
    for (const std::string& d : {disk_, shm_}) {
      if (!d.empty()) {
        EXPECT_EQ(std::system(("rm -rf '" + d + "'").c_str()), 0);
      }
    }
    FileEnv::TearDown();
  }

  std::vector<std::string> Folders() const {
    std::vector<std::string> f{disk_};
    if (!shm_.empty()) f.push_back(shm_);
    return f;
  }

  // The names in a folder, sorted.
  static std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.emplace_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string disk_, shm_;
};

using NameList = std::vector<std::string>;

TEST_F(FastCopy, SizesArriveExactOnDiskAndTmpfs) {
  const uint64_t sizes[] = {0,
                            1,
                            4095,
                            4096,
                            kMiB - 1,
                            kMiB,
                            kMiB + 1,
                            2 * kMiB,
                            3 * kMiB,
                            3 * kMiB + 4095,
                            2 * kMiB + 8191,
                            16 * kMiB + 4097};
  for (const std::string& dir : Folders()) {
    const std::string src = dir + "/src", dst = dir + "/dst";
    for (uint64_t size : sizes) {
      // The default 16 MiB chunk (on huge pages), 64 KiB and 1 MiB.
      for (uint32_t chunk : {0u, 1u, 4u}) {
        SCOPED_TRACE(dir + " size " + std::to_string(size) + " chunk " + std::to_string(chunk));
        Write(src, Pattern(size, static_cast<uint32_t>(size)));
        unlink(dst.c_str());
        uint64_t bytes = 77, ms = 0;
        uint32_t per_mille = 0;
        ASSERT_EQ(qvOSCopyFileFast(src.c_str(), dst.c_str(), chunk, &bytes, &ms, &per_mille), 0u);
        EXPECT_TRUE(Cmp(src + " " + dst));
        EXPECT_EQ(bytes, size);
        EXPECT_EQ(per_mille, 1000u);
        EXPECT_EQ(Names(dir), (NameList{"dst", "src"})) << "nothing left beside the copy";
        EXPECT_EQ(qvOSVerifyFile(src.c_str(), dst.c_str()), size == 0 ? QV_VERIFY_FIRST_EMPTY : 0u);
      }
    }
  }
}

TEST_F(FastCopy, CopyOnlyNCopiesExactlyN) {
  const uint64_t size = 3 * kMiB + 4095;
  const std::string data = Pattern(size);
  const std::string src = disk_ + "/src", dst = disk_ + "/dst";
  Write(src, data);
  for (uint64_t n : {uint64_t{1}, uint64_t{100}, uint64_t{4096}, kMiB, kMiB + 1, 2 * kMiB + 4097, size, size + 5}) {
    SCOPED_TRACE(n);
    unlink(dst.c_str());
    uint64_t bytes = n;
    // The method bits are ignored with the own-copy bit.
    ASSERT_EQ(qvOSCopyFileFast(src.c_str(), dst.c_str(), QV_COPY_OWN | 0x10000000u, &bytes, nullptr, nullptr), 0u);
    const uint64_t want = n < size ? n : size;
    EXPECT_EQ(bytes, want);
    EXPECT_EQ(Read(dst), data.substr(0, want));
  }
  // Without the bit a value in bytes limits nothing.
  unlink(dst.c_str());
  uint64_t bytes = 100;
  ASSERT_EQ(qvOSCopyFileFast(src.c_str(), dst.c_str(), 0, &bytes, nullptr, nullptr), 0u);
  EXPECT_EQ(bytes, size);
}

// The same file under another spelling or a link is never copied onto
// itself, by any road; the links stay what they were.
TEST_F(FastCopy, SelfCopyUnderAnyNameLeavesTheFileAlone) {
  const std::string data = Pattern(kMiB + 1);
  ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
  Write(Path("a"), data);
  ASSERT_EQ(link(Path("a").c_str(), Path("hard").c_str()), 0);
  ASSERT_EQ(symlink("a", Path("soft").c_str()), 0);
  ASSERT_EQ(chdir(root_.c_str()), 0);
  const std::string names[] = {Path("a"), "a", "./a", "sub/../a", root_ + "//a", Path("hard"), Path("soft")};
  for (const std::string& dst : names) {
    SCOPED_TRACE(dst);
    for (uint32_t flags : {0u, 0x10000000u, 0x20000000u})
      EXPECT_EQ(qvOSCopyFileFast("a", dst.c_str(), flags, nullptr, nullptr, nullptr), kFailed);
    EXPECT_EQ(qvOSExtractFileFast("a", dst.c_str(), 0, 0, 10, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Read(Path("a")), data);
  }
  struct stat a, hard, soft;
  ASSERT_EQ(stat(Path("a").c_str(), &a), 0);
  ASSERT_EQ(stat(Path("hard").c_str(), &hard), 0);
  ASSERT_EQ(lstat(Path("soft").c_str(), &soft), 0);
  EXPECT_EQ(a.st_ino, hard.st_ino);
  EXPECT_TRUE(S_ISLNK(soft.st_mode));
  EXPECT_EQ(Names(root_), (NameList{"a", "config", "hard", "home", "soft", "sub", "tmp"}));
}

TEST_F(FastCopy, ExistingDestinationSurvivesEveryFailure) {
  const std::string dst = Path("dst");
  Write(dst, "keep");
  Write(Path("src"), "new");
  const std::string missing = Path("missing");
  for (uint32_t flags : {0u, 1u, 0x10000000u}) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(qvOSCopyFileFast(missing.c_str(), dst.c_str(), flags, nullptr, nullptr, nullptr), kFailed);
    EXPECT_EQ(
        qvOSCopyFileFast(Path("src").c_str(), dst.c_str(), flags | QV_COPY_FAIL_IF_EXISTS, nullptr, nullptr, nullptr),
        kFailed);
    EXPECT_EQ(plat::GetLastError(), 80u);
  }
  // No network back end in this build: the source cannot be opened.
  EXPECT_EQ(qvOSCopyFileFast("http://127.0.0.1:9/x", dst.c_str(), 0, nullptr, nullptr, nullptr), kFailed);
  EXPECT_EQ(qvOSExtractFileFast(missing.c_str(), dst.c_str(), 0, 0, 4, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(qvOSExtractFileFast("http://127.0.0.1:9/x", dst.c_str(), 0, 0, 4, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(qvOSExtractFileFast(Path("src").c_str(), dst.c_str(), 0, 0, 10, 0, nullptr, nullptr, nullptr), 0)
      << "the source ends early";
  // Values 3-15 of the method bits name no method.
  EXPECT_EQ(qvOSCopyFileFast(Path("src").c_str(), dst.c_str(), 0x30000000u, nullptr, nullptr, nullptr), kFailed);
  EXPECT_EQ(plat::GetLastError(), 87u);
  EXPECT_EQ(Read(dst), "keep");
  EXPECT_EQ(Names(root_), (NameList{"config", "dst", "home", "src", "tmp"}));

  // Replacing works by every road.
  for (uint32_t flags : {0u, 0x10000000u}) {
    Write(dst, "keep");
    EXPECT_EQ(qvOSCopyFileFast(Path("src").c_str(), dst.c_str(), flags, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(Read(dst), "new");
  }
  Write(dst, "keep");
  EXPECT_EQ(qvOSExtractFileFast(Path("src").c_str(), dst.c_str(), 0, 1, 2, 0, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(Read(dst), "ew");
}

// A write failure half-way (the file-size limit) answers the system's code
// and leaves neither a partial file under the name nor a stray new file.
TEST_F(FastCopy, WriteFailureMidCopyLeavesNoPartialFile) {
  const std::string src = disk_ + "/src", dst = disk_ + "/dst", old = disk_ + "/old";
  Write(src, Pattern(4 * kMiB + 3));
  Write(old, "old contents");
  for (const std::string& target : {dst, old}) {
    SCOPED_TRACE(target);
    auto child = [&] {
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {kMiB + kMiB / 2, kMiB + kMiB / 2};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
      uint32_t per_mille = 0;
      uint64_t bytes = 0;
      for (uint32_t chunk : {0u, 1u, 5u}) {
        if (qvOSCopyFileFast(src.c_str(), target.c_str(), chunk, &bytes, nullptr, &per_mille) != 223) return 11;
        if (per_mille >= 1000) return 12;
        if (bytes > limit.rlim_cur) return 13;
      }
      if (qvOSExtractFileFast(src.c_str(), target.c_str(), 0, 0, 4 * kMiB, 0, nullptr, nullptr, &per_mille) != 0)
        return 14;
      if (per_mille >= 1000) return 15;
      return 0;
    };
    EXPECT_EXIT(std::_Exit(child()), ::testing::ExitedWithCode(0), "");
  }
  EXPECT_EQ(Names(disk_), (NameList{"old", "src"}));
  EXPECT_EQ(Read(old), "old contents");
}

// Reads that start at 2 MiB or later fail.
ssize_t FailAfterTwoBlocks(int fd, void* buffer, size_t count, int64_t offset) {
  if (offset >= static_cast<int64_t>(2 * kMiB)) {
    errno = EIO;
    return -1;
  }
  return pread(fd, buffer, count, offset);
}

TEST_F(FastCopy, ReadFailureIsReportedByCopyAndVerify) {
  const std::string src = disk_ + "/src", dst = disk_ + "/dst", same = disk_ + "/same";
  // Beyond one default chunk, so that the failed read comes after a good
  // one with the default chunk (16 MiB) and with 1 MiB chunks.
  const std::string data = Pattern(17 * kMiB);
  Write(src, data);
  Write(same, data);
  qv_file::SetLocalReadHookForTest(&FailAfterTwoBlocks);
  for (uint32_t chunk : {0u, 4u}) {
    SCOPED_TRACE(chunk);
    uint32_t per_mille = 0;
    const uint32_t r = qvOSCopyFileFast(src.c_str(), dst.c_str(), chunk, nullptr, nullptr, &per_mille);
    EXPECT_NE(r, 0u);
    EXPECT_NE(r, kFailed) << "the system's code of the failed read";
    EXPECT_LT(per_mille, 1000u);
  }
  EXPECT_EQ(qvOSVerifyFile(src.c_str(), same.c_str()), QV_VERIFY_READ_FAILED);
  EXPECT_EQ(qvOSExtractFileFast(src.c_str(), dst.c_str(), 0, 0, data.size(), 0, nullptr, nullptr, nullptr), 0);
  qv_file::SetLocalReadHookForTest(nullptr);
  EXPECT_EQ(Names(disk_), (NameList{"same", "src"}));
  EXPECT_EQ(qvOSVerifyFile(src.c_str(), same.c_str()), 0u);
}

TEST_F(FastCopy, VerifyTellsEqualSizeFilesApart) {
  for (const std::string& dir : Folders()) {
    const std::string a = dir + "/a", b = dir + "/b";
    for (uint64_t size : {uint64_t{1}, uint64_t{4096}, kMiB, kMiB + 1, 3 * kMiB + 4095}) {
      const std::string data = Pattern(size);
      for (uint64_t at : {uint64_t{0}, size / 2, size - 1}) {
        SCOPED_TRACE(dir + " size " + std::to_string(size) + " at " + std::to_string(at));
        std::string other = data;
        other[at] = static_cast<char>(other[at] ^ 1);
        Write(a, data);
        Write(b, other);
        EXPECT_EQ(qvOSVerifyFile(a.c_str(), b.c_str()), QV_VERIFY_CONTENT_DIFFERS);
        EXPECT_FALSE(Cmp(a + " " + b));
        Write(b, data);
        EXPECT_EQ(qvOSVerifyFile(a.c_str(), b.c_str()), 0u);
      }
    }
    Write(b, "x");
    EXPECT_EQ(qvOSVerifyFile(a.c_str(), b.c_str()), QV_VERIFY_SIZES_DIFFER);
    Write(a, "");
    EXPECT_EQ(qvOSVerifyFile(a.c_str(), b.c_str()), QV_VERIFY_FIRST_EMPTY);
    EXPECT_EQ(qvOSVerifyFile(b.c_str(), a.c_str()), QV_VERIFY_SECOND_EMPTY);
    EXPECT_EQ(qvOSVerifyFile((dir + "/none").c_str(), b.c_str()), QV_VERIFY_FIRST_NOT_OPENED);
    EXPECT_EQ(qvOSVerifyFile(b.c_str(), (dir + "/none").c_str()), QV_VERIFY_SECOND_NOT_OPENED);
  }
}

std::string g_take_name;

// Reads as the system does; half-way through, another writer takes the
// destination's name.
ssize_t TakeNameMidway(int fd, void* buffer, size_t count, int64_t offset) {
  if (offset >= static_cast<int64_t>(4 * kMiB) && !g_take_name.empty()) {
    std::ofstream(g_take_name, std::ios::binary) << "taken";
    g_take_name.clear();
  }
  return pread(fd, buffer, count, offset);
}

// A host watching the outputs from another thread sees them grow and sees
// 1000 per mille once, at the end of a successful copy only.
TEST_F(FastCopy, ProgressReaches1000OnlyOnSuccess) {
  const std::string src = disk_ + "/src", dst = disk_ + "/dst";
  const uint64_t size = 8 * kMiB + 5;
  Write(src, Pattern(size));
  auto watch = [&](auto copy) {
    uint32_t per_mille = 0;
    uint64_t bytes = 0;
    std::atomic<bool> running{true};
    std::vector<uint32_t> seen;
    std::thread watcher([&] {
      uint32_t last = 0xFFFFFFFF;
      while (running.load()) {
        const uint32_t v = __atomic_load_n(&per_mille, __ATOMIC_RELAXED);
        if (v != last) seen.push_back(last = v);
      }
    });
    const bool ok = copy(&bytes, &per_mille);
    running.store(false);
    watcher.join();
    if (seen.empty() || seen.back() != per_mille) seen.push_back(per_mille);
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]);
    for (size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_LT(seen[i], 1000u);
    EXPECT_EQ(per_mille == 1000u, ok);
    return bytes;
  };
  EXPECT_EQ(watch([&](uint64_t* bytes, uint32_t* pm) {
              return qvOSCopyFileFast(src.c_str(), dst.c_str(), 1, bytes, nullptr, pm) == 0;
            }),
            size);
  unlink(dst.c_str());
  EXPECT_EQ(watch([&](uint64_t* bytes, uint32_t* pm) {
              return qvOSExtractFileFast(src.c_str(), dst.c_str(), 0, 0, size, 0, bytes, nullptr, pm) == 1;
            }),
            size);
  // A copy that fails at its last step (the name is taken while it runs,
  // and the call was told not to replace) stops short of 1000.
  unlink(dst.c_str());
  g_take_name = dst;
  qv_file::SetLocalReadHookForTest(&TakeNameMidway);
  watch([&](uint64_t* bytes, uint32_t* pm) {
    return qvOSCopyFileFast(src.c_str(), dst.c_str(), 1 | QV_COPY_FAIL_IF_EXISTS, bytes, nullptr, pm) == 0;
  });
  qv_file::SetLocalReadHookForTest(nullptr);
  EXPECT_EQ(Read(dst), "taken");
  // An empty file still ends at 1000 once.
  Write(src, "");
  unlink(dst.c_str());
  watch([&](uint64_t* bytes, uint32_t* pm) {
    return qvOSCopyFileFast(src.c_str(), dst.c_str(), 0, bytes, nullptr, pm) == 0;
  });
}

TEST_F(FastCopy, ExtractionCopiesTheRangeAsked) {
  const uint64_t size = 3 * kMiB + 4095;
  const std::string src = disk_ + "/src", dst = disk_ + "/dst";
  Write(src, Pattern(size));
  struct Case {
    uint64_t from, length, to;
  } const cases[] = {{0, size, 0}, {100, 5000, 0},          {kMiB - 3, kMiB + 10, 0},
                     {0, 0, 0},    {7, 2 * kMiB, 4096 + 3}, {size - 1, 1, kMiB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + "+" + std::to_string(c.length) + "@" + std::to_string(c.to));
    uint64_t bytes = 0;
    uint32_t per_mille = 0;
    ASSERT_EQ(qvOSExtractFileFast(src.c_str(), dst.c_str(), 0, c.from, c.length, c.to, &bytes, nullptr, &per_mille), 1);
    EXPECT_EQ(bytes, c.length);
    EXPECT_EQ(per_mille, 1000u);
    struct stat st;
    ASSERT_EQ(stat(dst.c_str(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), c.to + c.length);
    const std::string n = std::to_string(c.length), skip = std::to_string(c.from) + ":" + std::to_string(c.to);
    EXPECT_TRUE(Cmp("-n " + n + " -i " + skip + " " + src + " " + dst));
    EXPECT_TRUE(Cmp("-n " + std::to_string(c.to) + " " + dst + " /dev/zero"));
  }
  EXPECT_EQ(qvOSExtractFileFast(src.c_str(), dst.c_str(), QV_COPY_FAIL_IF_EXISTS, 0, 1, 0, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(plat::GetLastError(), 80u);

  // A length beyond the source's end fails and leaves nothing behind.
  unlink(dst.c_str());
  EXPECT_EQ(qvOSExtractFileFast(src.c_str(), dst.c_str(), 0, kMiB, size, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Names(disk_), (NameList{"src"}));

  // The source is read through the file layer: a byte range in its path,
  // a memory file (every open is a new, empty one).
  const std::string ranged = src + "?qvosfileoffset=10&qvosfilelength=100";
  ASSERT_EQ(qvOSExtractFileFast(ranged.c_str(), dst.c_str(), 0, 5, 95, 0, nullptr, nullptr, nullptr), 1);
  EXPECT_TRUE(Cmp("-n 95 -i 15:0 " + src + " " + dst));
  EXPECT_EQ(qvOSExtractFileFast(ranged.c_str(), dst.c_str(), 0, 5, 96, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(qvOSExtractFileFast("mem://clip", dst.c_str(), 0, 0, 0, 0, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(Read(dst), "");
  EXPECT_EQ(qvOSExtractFileFast("mem://clip", dst.c_str(), 0, 0, 1, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Read(dst), "") << "the earlier extraction stays";
  // And it writes through the file layer: a memory destination.
  EXPECT_EQ(qvOSExtractFileFast(src.c_str(), "mem://out", 0, 0, kMiB, 0, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(qvOSCopyFileFast(src.c_str(), "mem://out", 0, nullptr, nullptr, nullptr), 0u);
}

struct GlacierLog {
  static inline std::vector<std::pair<uint64_t, uint64_t>> ranges;
  static inline int32_t answer = 1;
  static int32_t IsGlacier(int64_t) { return 1; }
  static int32_t Restore(int64_t, uint64_t first, uint64_t last) {
    ranges.emplace_back(first, last);
    return answer;
  }
};

TEST_F(FastCopy, ArchivedSourcesAreRestoredBeforeTheyAreRead) {
  static const qv_file::GlacierRestoreOps ops{&GlacierLog::IsGlacier, &GlacierLog::Restore};
  qv_file::RegisterGlacierRestore(&ops);
  const std::string src = disk_ + "/src", dst = disk_ + "/dst";
  Write(src, Pattern(1000));
  EXPECT_EQ(qvOSCopyFileFast(src.c_str(), dst.c_str(), 0, nullptr, nullptr, nullptr), 0u);
  unlink(dst.c_str());
  EXPECT_EQ(qvOSExtractFileFast(src.c_str(), dst.c_str(), 0, 10, 90, 0, nullptr, nullptr, nullptr), 1);
  unlink(dst.c_str());
  using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
  EXPECT_EQ(GlacierLog::ranges, (Ranges{{0, 999}, {10, 99}}));
  GlacierLog::answer = 0;
  EXPECT_EQ(qvOSCopyFileFast(src.c_str(), dst.c_str(), 0, nullptr, nullptr, nullptr), kFailed);
  EXPECT_EQ(qvOSExtractFileFast(src.c_str(), dst.c_str(), 0, 0, 10, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Names(disk_), (NameList{"src"}));
}

TEST_F(FastCopy, SystemCopyMethods) {
  const std::string src = Path("src"), dst = Path("dst");
  Write(src, Pattern(70000));
  ASSERT_EQ(chmod(src.c_str(), 0750), 0);
  uint64_t bytes = 0;
  EXPECT_EQ(qvOSCopyFileFast(src.c_str(), dst.c_str(), 0x10000000u, &bytes, nullptr, nullptr), 0u);
  EXPECT_EQ(bytes, 70000u);
  EXPECT_TRUE(Cmp(src + " " + dst));
  struct stat st;
  ASSERT_EQ(stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u) << "the system copy keeps the mode";
  EXPECT_EQ(qvOSCopyFileFast(Path("none").c_str(), Path("d2").c_str(), 0x10000000u, nullptr, nullptr, nullptr),
            kFailed);
  EXPECT_EQ(qvOSCopyFileFast(Path("none").c_str(), Path("d2").c_str(), 0x20000000u, nullptr, nullptr, nullptr), 0u);
  EXPECT_FALSE(Exists(Path("d2")));
}

// Remote objects: a destination that is the source under another spelling
// is refused before either is touched, and moto, read by boto3, still holds
// the object as it was.
class FastCopyS3 : public s3test::MotoBucketTest {
 protected:
  void TearDown() override { qv_file::ReleaseIdleCachedRecordsForTest(); }

  static std::string Port() { return std::to_string(moto_->port()); }
  // The S3 path and the web address of one object.
  static std::string S3(const std::string& key) {
    return "s3://AKIDTEST:testsecret@s3.localhost:" + Port() + "/media/" + key;
  }
  static std::string Web(const std::string& key) {
    return "https://s3.localhost:" + Port() + "/media/" + key + "?AWSAccessKeyId=AKIDTEST&Signature=testsecret";
  }

  static void Put(const std::string& key, const std::string& data) {
    s3test::Boto3(*moto_, "s3.put_object(Bucket='media', Key=sys.argv[2], Body=sys.argv[3].encode('latin-1'))\n",
                  {key, data});
  }
  // "<key> <size> <bytes>" of every object in the bucket, as boto3 sees
  // them.
  static std::string Objects() {
    return s3test::Boto3(*moto_,
                         "for o in s3.list_objects_v2(Bucket='media').get('Contents', []):\n"
                         "  body = s3.get_object(Bucket='media', Key=o['Key'])['Body'].read()\n"
                         "  print('%s %d %s' % (o['Key'], len(body), body.decode('latin-1')))\n");
  }
};

TEST_F(FastCopyS3, SameObjectUnderAnySpellingIsRefusedAndKept) {
  const std::string data = "clip data that must survive";
  Put("clips/a.mov", data);
  const std::string before = Objects();
  ASSERT_EQ(before, "clips/a.mov 27 " + data + "\n");
  const struct {
    const char* what;
    std::string source, dest;
  } cases[] = {
      {"same text", S3("clips/a.mov"), S3("clips/a.mov")},
      {"s3 path onto web address", S3("clips/a.mov"), Web("clips/a.mov")},
      {"web address onto s3 path", Web("clips/a.mov"), S3("clips/a.mov")},
      {"host in capitals, other credentials", "s3://OTHER:key@S3.LOCALHOST:" + Port() + "/media/clips/a.mov",
       S3("clips/a.mov")},
      {"byte range of the source", S3("clips/a.mov") + "?qvosfileoffset=1&qvosfilelength=5", Web("clips/a.mov")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t flags : {0u, 0x10000000u, 0x20000000u}) {
      plat::SetLastError(0);
      EXPECT_EQ(qvOSCopyFileFast(c.source.c_str(), c.dest.c_str(), flags, nullptr, nullptr, nullptr), kFailed);
      EXPECT_EQ(plat::GetLastError(), 32u);
    }
    plat::SetLastError(0);
    EXPECT_EQ(qvOSExtractFileFast(c.source.c_str(), c.dest.c_str(), 0, 0, 5, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(plat::GetLastError(), 32u);
    EXPECT_EQ(Objects(), before);
  }
}

// Other objects of the same endpoint and bucket are copied as before,
// whichever spelling each side uses.
TEST_F(FastCopyS3, OtherObjectsAreStillCopied) {
  const std::string data = "a clip of its own";
  Put("clips/a.mov", data);
  const std::string dests[] = {Web("clips/b.mov"), Web("clips/A.mov"), S3("clips/a.mov/"), S3("clip/a.mov")};
  for (const std::string& dest : dests) {
    SCOPED_TRACE(dest);
    EXPECT_EQ(qvOSCopyFileFast(S3("clips/a.mov").c_str(), dest.c_str(), 0, nullptr, nullptr, nullptr), 0u);
  }
  const std::string line = std::to_string(data.size()) + " " + data;
  EXPECT_EQ(Objects(), "clip/a.mov " + line + "\nclips/A.mov " + line + "\nclips/a.mov " + line + "\nclips/a.mov/ " +
                           line + "\nclips/b.mov " + line + "\n");
}

// A remote destination is stored only by its close: a copy whose close the
// service refuses fails, and no object is left under the name.
TEST_F(FastCopyS3, ARefusedCloseOfTheDestinationFailsTheCopy) {
  qvtest::TempHome home;
  const std::string source = home.path + "/clip.bin";
  std::ofstream(source, std::ios::binary) << std::string(300000, 'c');
  qvtest::Server fault = qvtest::StartFaultServer(true, moto_->base_url());
  // The open starts its upload with a POST; the object is sent by PUTs at
  // the close, which the service refuses.
  qvtest::FaultScript(fault, R"([{"method": "PUT", "action": {"status": 403,
      "body": "<Error><Code>AccessDenied</Code><Message>injected</Message></Error>"}}])");
  const std::string dest = "s3://AKIDTEST:testsecret@localhost:" + std::to_string(fault.port()) + "/media/clip.bin";
  for (uint32_t flags : {0u, 0x10000000u}) {
    SCOPED_TRACE(flags);
    plat::SetLastError(0);
    EXPECT_NE(qvOSCopyFileFast(source.c_str(), dest.c_str(), flags, nullptr, nullptr, nullptr), 0u);
    EXPECT_NE(plat::GetLastError(), 0u);
  }
  EXPECT_EQ(Objects(), "");
}

// The identity of each remote kind: spellings of one object are refused
// before any server is asked (none listens here).
TEST(FastCopyRemote, SpellingsOfOneObjectAreRefusedForEveryKind) {
  const struct {
    const char* source;
    const char* dest;
  } cases[] = {
      {"azure://acct/clips/a.mov?sv=1&sig=x", "azure://ACCT.blob.core.windows.net/clips/a.mov"},
      {"gs://bucket/clips/a b.mov", "https://storage.googleapis.com/bucket/clips/a%20b.mov?access_token=t"},
      {"http://user:pw@LocalHost:80/clips/a.mov", "HTTP://localhost/clips/a.mov#part"},
      {"https://127.0.0.1:443/a.mov?v=1", "https://127.0.0.1/a.mov?v=1"},
      {"s3://s3.eu-west-1.amazonaws.com/bucket/a.mov", "https://bucket.s3.amazonaws.com/a.mov"},
  };
  for (const auto& c : cases) {
    for (const auto& [source, dest] : {std::pair{c.source, c.dest}, std::pair{c.dest, c.source}}) {
      SCOPED_TRACE(std::string(source) + " -> " + dest);
      plat::SetLastError(0);
      EXPECT_EQ(qvOSCopyFileFast(source, dest, 0, nullptr, nullptr, nullptr), kFailed);
      EXPECT_EQ(plat::GetLastError(), 32u);
      plat::SetLastError(0);
      EXPECT_EQ(qvOSExtractFileFast(source, dest, 0, 0, 1, 0, nullptr, nullptr, nullptr), 0);
      EXPECT_EQ(plat::GetLastError(), 32u);
    }
  }
}

}  // namespace
