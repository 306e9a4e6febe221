// File handles on local and memory files: open rules, byte ranges, reads,
// writes, positioning and waiting for a file to appear.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "file/file_env.h"
#include "file/file_record.h"
#include "file/file_settings.h"
#include "file/local_file.h"
#include "platform/last_error.h"
#include "qvutil.h"
#include "support/debug_capture.h"

namespace {

using qvtest::DebugCapture;

constexpr uint32_t kRead = QV_GENERIC_READ;
constexpr uint32_t kWrite = QV_GENERIC_WRITE;
constexpr uint32_t kShareRead = QV_FILE_SHARE_READ;

int64_t Open(const std::string& path, uint32_t access, uint32_t disposition, uint32_t flags = 0,
             uint32_t share = kShareRead) {
  return qvOSCreateFile(path.c_str(), access, share, nullptr, disposition, flags, -1);
}

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

FileRecord* Rec(int64_t h) { return qv_file::RecordOf(h); }

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 7) % 26);
  return s;
}

class FileHandleTest : public qvtest::FileEnv {
 protected:
  void SetUp() override {
    FileEnv::SetUp();
    data_ = Pattern(1000);
    file_ = Path("data.bin");
    Write(file_, data_);
  }
  std::string data_, file_;
};

// ---- open rules ----

struct RefusedOpen {
  const char* query;
  uint32_t access;
  uint32_t disposition;
  uint32_t error;
};

TEST_F(FileHandleTest, RangeQueriesThatCannotApplyAreRefusedWithError22) {
  const RefusedOpen cases[] = {
      {"?qvosfileoffset=100", kWrite, QV_OPEN_EXISTING, 22},
      {"?qvosfileoffset=100", kRead | kWrite, QV_OPEN_EXISTING, 22},
      {"?qvosfileoffset=100", kRead, QV_CREATE_ALWAYS, 22},
      {"?qvosfilelength=5", kRead, QV_OPEN_ALWAYS, 22},
      {"?qvosfileoffset=", kRead, QV_OPEN_EXISTING, 22},
      {"?qvosfileoffset=1x", kRead, QV_OPEN_EXISTING, 22},
  };
  for (const RefusedOpen& c : cases) {
    SCOPED_TRACE(c.query);
    plat::SetLastError(0);
    EXPECT_EQ(Open(file_ + c.query, c.access, c.disposition), -1);
    EXPECT_EQ(qvOSGetLastError(), c.error);
  }
  plat::SetLastError(0);
  EXPECT_EQ(qvOSCreateFile(nullptr, kRead, 0, nullptr, QV_OPEN_EXISTING, 0, -1), -1);
  EXPECT_EQ(qvOSGetLastError(), 2u);
}

struct DispositionCase {
  const char* name;
  bool exists_before;
  uint32_t access;
  uint32_t disposition;
  bool opens;
  uint32_t error;      // last error after the call
  int64_t size_after;  // -1: file absent
};

TEST_F(FileHandleTest, DispositionsFollowTheWindowsRules) {
  const DispositionCase cases[] = {
      {"create new, missing", false, kWrite, QV_CREATE_NEW, true, 0, 0},
      {"create new, exists", true, kWrite, QV_CREATE_NEW, false, 80, 4},
      {"create always, missing", false, kWrite, QV_CREATE_ALWAYS, true, 0, 0},
      {"create always, exists", true, kWrite, QV_CREATE_ALWAYS, true, 183, 0},
      {"open existing, missing", false, kRead, QV_OPEN_EXISTING, false, 2, -1},
      {"open existing, exists", true, kRead, QV_OPEN_EXISTING, true, 0, 4},
      {"open always, missing", false, kRead | kWrite, QV_OPEN_ALWAYS, true, 0, 0},
      {"open always, exists", true, kRead | kWrite, QV_OPEN_ALWAYS, true, 183, 4},
      {"truncate existing", true, kWrite, QV_TRUNCATE_EXISTING, true, 0, 0},
      {"truncate without write access", true, kRead, QV_TRUNCATE_EXISTING, false, 87, 4},
      {"truncate existing, missing", false, kWrite, QV_TRUNCATE_EXISTING, false, 2, -1},
      {"unknown disposition", true, kRead, 9, false, 87, 4},
  };
  for (const DispositionCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = Path("disp.bin");
    unlink(p.c_str());
    if (c.exists_before) Write(p, "four");
    plat::SetLastError(0);
    int64_t h = Open(p, c.access, c.disposition);
    EXPECT_EQ(h != -1, c.opens);
    EXPECT_EQ(qvOSGetLastError(), c.error);
    if (h != -1) {
      EXPECT_EQ(qvOSCloseFile(h), 1);
    }
    struct stat st;
    EXPECT_EQ(stat(p.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1, c.size_after);
  }
}

TEST_F(FileHandleTest, MissingFolderFolderOpenAndFailureLine) {
  DebugCapture capture;
  std::string missing = Path("no/such/file");
  EXPECT_EQ(Open(missing, kRead, QV_OPEN_EXISTING), -1);
  EXPECT_EQ(qvOSGetLastError(), 3u);
  EXPECT_NE(capture.text().find("qvOSCreateFile(" + missing +
                                ",0x80000000,0x00000001,0x00000003,0x00000000)-FAIL=0x00000003(3)"
                                "(The system cannot find the path specified.\r\n) "),
            std::string::npos)
      << capture.text();
  // A folder opens only with backup semantics.
  EXPECT_EQ(Open(root_, kRead, QV_OPEN_EXISTING), -1);
  EXPECT_EQ(qvOSGetLastError(), 5u);
  int64_t h = Open(root_, kRead, QV_OPEN_EXISTING, QV_FILE_FLAG_BACKUP_SEMANTICS);
  ASSERT_NE(h, -1);
  EXPECT_EQ(qvOSCloseFile(h), 1);
  EXPECT_EQ(qvOSCloseFile(0), 0);
  EXPECT_EQ(qvOSCloseFile(-1), 0);
}

// A close the system refuses answers 0 with its last error and one report;
// the record is released all the same.
TEST_F(FileHandleTest, FailedSystemCloseAnswersZero) {
  DebugCapture capture;
  const int64_t h = Open(Path("closed.bin"), kWrite, QV_CREATE_ALWAYS);
  ASSERT_NE(h, -1);
  // The descriptor goes behind the record's back: its own close then fails.
  ASSERT_EQ(close(static_cast<int>(qv_file::RecordOf(h)->handle)), 0);
  plat::SetLastError(0);
  EXPECT_EQ(qvOSCloseFile(h), 0);
  EXPECT_EQ(qvOSGetLastError(), 6u);
  EXPECT_NE(capture.text().find("-FAIL=0x00000006(6)"), std::string::npos) << capture.text();
}

TEST_F(FileHandleTest, OpenKeepsArgumentsAndDropsTheNoWaitBit) {
  int64_t h = qvOSCreateFile(file_.c_str(), kRead, kShareRead, nullptr, QV_OPEN_EXISTING,
                             QVOS_FILE_NO_WAIT | QV_FILE_FLAG_SEQUENTIAL_SCAN, -1);
  ASSERT_NE(h, -1);
  EXPECT_EQ(Rec(h)->kind, FILE_KIND_LOCAL);
  EXPECT_EQ(Rec(h)->flags, QV_FILE_FLAG_SEQUENTIAL_SCAN);
  EXPECT_EQ(Rec(h)->templateFile, 0);
  // A local record asks the system for the size when it is asked for it.
  uint64_t size = 0;
  EXPECT_EQ(qvOSGetFileSizeEx(h, &size), 1);
  EXPECT_EQ(size, 1000u);
  EXPECT_STREQ(Rec(h)->path, file_.c_str());
  EXPECT_TRUE(qvOSCanSeekFile(h));
  qvOSCloseFile(h);
}

TEST_F(FileHandleTest, WideOpenConvertsThePathWhole) {
  std::u16string wide;
  for (char c : root_) wide += static_cast<char16_t>(c);
  wide += u"/gr\u00fc\u00dfe-\U0001F3AC.txt";
  int64_t h = qvOSCreateFileW(wide.c_str(), kWrite, 0, nullptr, QV_CREATE_NEW, 0, -1);
  ASSERT_NE(h, -1);
  qvOSCloseFile(h);
  EXPECT_TRUE(Exists(root_ + "/gr\xc3\xbc\xc3\x9f"
                             "e-\xf0\x9f\x8e\xac.txt"));
  EXPECT_EQ(qvOSCreateFileW(u"", kRead, 0, nullptr, QV_OPEN_EXISTING, 0, -1), -1);
}

TEST_F(FileHandleTest, WriteShareWarningHidesSecretsAndTheSwitchDropsTheShareBit) {
  qv_file::SetWriteShareSwitchForTest(1);
  DebugCapture capture;
  std::string p = Path("out.bin?X-Amz-Signature=abcdef0123&part=1");
  int64_t h = Open(p, kWrite, QV_CREATE_ALWAYS, 0, QV_FILE_SHARE_READ | QV_FILE_SHARE_WRITE);
  ASSERT_NE(h, -1);
  EXPECT_EQ(Rec(h)->share, QV_FILE_SHARE_READ);
  qvOSCloseFile(h);
  std::string text = capture.text();
  EXPECT_NE(text.find("Writing <" + Path("out.bin?X-Amz-Signature=<redacted>&part=1") +
                      "> being open for write with write share enabled!"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("abcdef0123"), std::string::npos);
}

TEST_F(FileHandleTest, DeleteOnCloseRemovesOnlyTheFileItOpened) {
  std::string p = Path("temp.bin");
  int64_t h = Open(p, kWrite, QV_CREATE_NEW, QV_FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(h, -1);
  EXPECT_TRUE(Exists(p));
  qvOSCloseFile(h);
  EXPECT_FALSE(Exists(p));
  // Replaced under the same name while open: the newcomer stays.
  h = Open(p, kWrite, QV_CREATE_NEW, QV_FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(h, -1);
  ASSERT_EQ(unlink(p.c_str()), 0);
  Write(p, "other");
  qvOSCloseFile(h);
  EXPECT_EQ(Read(p), "other");
}

// ---- byte ranges ----

TEST_F(FileHandleTest, RangeOverALocalFileIsSeenFromItsStart) {
  int64_t h = Open(file_ + "?qvosfileoffset=100&qvosfilelength=50", kRead, QV_OPEN_EXISTING);
  ASSERT_NE(h, -1);
  EXPECT_EQ(Rec(h)->rangeOffset, 100u);
  EXPECT_EQ(Rec(h)->size, 150u);
  EXPECT_STREQ(Rec(h)->path, file_.c_str());
  EXPECT_EQ(qvOSTell(h), 0);
  uint64_t size = 0;
  EXPECT_EQ(qvOSGetFileSizeEx(h, &size), 1);
  EXPECT_EQ(size, 50u);
  uint32_t high = 7;
  EXPECT_EQ(qvOSGetFileSize(h, &high), 50u);
  EXPECT_EQ(high, 0u);
  char buf[80];
  uint32_t got = 0;
  EXPECT_EQ(qvOSReadFile(h, buf, 80, &got, nullptr), 1);
  ASSERT_EQ(got, 50u);
  EXPECT_EQ(std::string(buf, 50), data_.substr(100, 50));
  EXPECT_TRUE(qvOSfeof(h));
  EXPECT_EQ(qvOSReadFile(h, buf, 10, &got, nullptr), 1);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(qvOSSeek(h, -1), 50);
  EXPECT_EQ(qvOSSeek(h, 70), 50);
  EXPECT_EQ(qvOSSeekEnd(h), 50);
  EXPECT_EQ(qvOSSeek(h, 5), 5);
  EXPECT_EQ(qvOSReadFile(h, buf, 3, &got, nullptr), 1);
  EXPECT_EQ(std::string(buf, 3), data_.substr(105, 3));
  EXPECT_EQ(qvOSSeek(h, 5), 5);
  int32_t hi = -1;  // with a high part the low part is unsigned
  plat::SetLastError(0);
  EXPECT_EQ(qvOSSetFilePointer(h, -10, nullptr, QV_FILE_CURRENT), 0xFFFFFFFFu);
  EXPECT_EQ(qvOSGetLastError(), 22u);
  EXPECT_EQ(qvOSSetFilePointer(h, -10, &hi, QV_FILE_END), 40u);
  EXPECT_EQ(hi, 0);
  uint64_t pos = 0;
  EXPECT_EQ(qvOSSetFilePointerEx(h, 20, &pos, QV_FILE_CURRENT), 1);
  EXPECT_EQ(pos, 50u);  // capped at the range end
  EXPECT_EQ(qvOSSetFilePointerEx(h, -1, &pos, QV_FILE_BEGIN), 0);
  EXPECT_EQ(pos, ~0ull);
  // An overlapped read is at its offset within the range.
  QV_OVERLAPPED ov{};
  ov.Offset = 10;
  EXPECT_EQ(qvOSReadFile(h, buf, 4, &got, &ov), 1);
  EXPECT_EQ(std::string(buf, 4), data_.substr(110, 4));
  EXPECT_EQ(ov.InternalHigh, 4u);
  EXPECT_TRUE(qvOSHasOverlappedIoCompleted(&ov));
  EXPECT_EQ(qvOSGetOverlappedResult(h, &ov, &got, 1), 1);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(qvOSTell(h), 14);
  qvOSCloseFile(h);
}

TEST_F(FileHandleTest, RangeStartingAtOrBeyondTheEndIsEmpty) {
  for (const char* query : {"?qvosfileoffset=1000", "?qvosfileoffset=2000&qvosfilelength=10"}) {
    SCOPED_TRACE(query);
    int64_t h = Open(file_ + query, kRead, QV_OPEN_EXISTING);
    ASSERT_NE(h, -1);
    EXPECT_EQ(Rec(h)->rangeLength, 0u);
    EXPECT_EQ(Rec(h)->size, Rec(h)->rangeOffset);
    char buf[8];
    uint32_t got = 9;
    EXPECT_EQ(qvOSReadFile(h, buf, 8, &got, nullptr), 1);
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(qvOSfeof(h));
    qvOSCloseFile(h);
  }
  // Without a length the range runs to the end of the file.
  int64_t h = Open(file_ + "?qvosfileoffset=990", kRead, QV_OPEN_EXISTING);
  ASSERT_NE(h, -1);
  EXPECT_EQ(Rec(h)->rangeLength, 10u);
  EXPECT_EQ(Rec(h)->rangeHasLength, 0);
  qvOSCloseFile(h);
}

// What the open learns of the file behind the path decides how the handle
// moves: folders need backup semantics, pipes have no position, files and
// devices with a position are read where the handle stands.
TEST_F(FileHandleTest, TheOpenTellsFoldersStreamsAndPositionedFiles) {
  const std::string fifo = Path("forms.pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int keep_open = open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // the opens below never wait for a peer
  ASSERT_GE(keep_open, 0);
  struct FormCase {
    const char* what;
    std::string path;
    uint32_t access;
    uint32_t flags;
    bool opens;
    int64_t tell;  // after a seek to 3 when it opens
  };
  const FormCase cases[] = {
      {"file read", file_, kRead, 0, true, 3},
      {"file written only", file_, kWrite, 0, true, 3},
      {"folder", root_, kRead, 0, false, 0},
      {"folder with backup semantics", root_, kRead, QV_FILE_FLAG_BACKUP_SEMANTICS, true, 3},
      {"pipe read", fifo, kRead, 0, true, -1},
      {"pipe written only", fifo, kWrite, 0, true, -1},
      {"device with a position", "/dev/zero", kRead, 0, true, 3},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t h = Open(c.path, c.access, QV_OPEN_EXISTING, c.flags);
    ASSERT_EQ(h != -1, c.opens);
    if (h == -1) {
      EXPECT_EQ(qvOSGetLastError(), 5u);
      continue;
    }
    qvOSSeek(h, 3);
    EXPECT_EQ(qvOSTell(h), c.tell);
    qvOSCloseFile(h);
  }
  // A byte range needs the size at the open: its end is the file's.
  int64_t h = Open(file_ + "?qvosfileoffset=990", kRead, QV_OPEN_EXISTING);
  ASSERT_NE(h, -1);
  uint64_t size = 0;
  EXPECT_EQ(qvOSGetFileSizeEx(h, &size), 1);
  EXPECT_EQ(size, 10u);
  qvOSCloseFile(h);
  close(keep_open);
}

// ---- local reads and writes ----

TEST_F(FileHandleTest, ReadsCollectPartialTransfersUntilTheCountOrTheEnd) {
  std::string fifo = Path("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    int fd = open(fifo.c_str(), O_WRONLY);
    for (int i = 0; i < 3; ++i) {
      std::string chunk(1000, static_cast<char>('a' + i));
      EXPECT_EQ(write(fd, chunk.data(), chunk.size()), 1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(fd);
  });
  int64_t h = Open(fifo, kRead, QV_OPEN_EXISTING);
  ASSERT_NE(h, -1);
  std::vector<char> buf(5000);
  uint32_t got = 0;
  EXPECT_EQ(qvOSReadFile(h, buf.data(), 5000, &got, nullptr), 1);
  writer.join();
  EXPECT_EQ(got, 3000u);
  EXPECT_EQ(std::string(buf.data() + 1000, 1000), std::string(1000, 'b'));
  qvOSCloseFile(h);
}

TEST_F(FileHandleTest, LocalWritesSeeksAndSizes) {
  std::string p = Path("w.bin");
  int64_t h = Open(p, kRead | kWrite, QV_CREATE_ALWAYS, QV_FILE_FLAG_NO_BUFFERING);
  ASSERT_NE(h, -1);
  uint32_t n = 0;
  // Unaligned transfers on a no-buffering file still work.
  EXPECT_EQ(qvOSWriteFile(h, "hello world", 11, &n, nullptr), 1);
  EXPECT_EQ(n, 11u);
  QV_OVERLAPPED ov{};
  ov.Offset = 20;
  EXPECT_EQ(qvOSWriteFile(h, "XY", 2, &n, &ov), 1);
  EXPECT_EQ(ov.InternalHigh, 2u);
  EXPECT_EQ(qvOSTell(h), 22);
  uint64_t size = 0;
  EXPECT_EQ(qvOSGetFileSizeEx(h, &size), 1);
  EXPECT_EQ(size, 22u);
  EXPECT_EQ(qvOSSeek(h, 5), 5);
  EXPECT_EQ(qvOSSetEndOfFile(h), 1);
  EXPECT_EQ(qvOSSeek(h, -1), 5);  // the end
  EXPECT_TRUE(qvOSfeof(h));
  int32_t high = 1;
  EXPECT_EQ(qvOSSetFilePointer(h, 0, &high, QV_FILE_BEGIN), 0u);  // 4 GiB
  EXPECT_EQ(high, 1);
  EXPECT_EQ(qvOSTell(h), INT64_C(1) << 32);
  high = 0;
  EXPECT_EQ(qvOSSetFilePointer(h, 0, &high, QV_FILE_BEGIN), 0u);
  EXPECT_EQ(qvOSSetFilePointer(h, -1, nullptr, QV_FILE_CURRENT), 0xFFFFFFFFu);  // before the start
  EXPECT_EQ(qvOSGetLastError(), 131u);
  uint64_t pos = 0;
  EXPECT_EQ(qvOSSetFilePointerEx(h, 1, &pos, QV_FILE_BEGIN), 1);
  char buf[8] = {};
  EXPECT_EQ(qvOSReadFile(h, buf, 8, &n, nullptr), 1);
  EXPECT_EQ(std::string(buf, n), "ello");
  EXPECT_EQ(qvOSFlushFileBuffers(h), 1);
  EXPECT_EQ(qvOSCloseFile(h), 1);
  EXPECT_EQ(Read(p), "hello");
}

TEST_F(FileHandleTest, BadArgumentsAreReported) {
  DebugCapture capture;
  char buf[4];
  uint32_t n = 5;
  EXPECT_EQ(qvOSReadFile(-1, buf, 4, &n, nullptr), 0);
  EXPECT_EQ(n, 0u);
  int64_t h = Open(file_, kRead, QV_OPEN_EXISTING);
  ASSERT_NE(h, -1);
  EXPECT_EQ(qvOSReadFile(h, nullptr, 5, &n, nullptr), 0);
  EXPECT_EQ(qvOSReadFile(h, nullptr, 0, &n, nullptr), 1);  // passes through
  EXPECT_EQ(qvOSReadFile(h, buf, 0xFFFFFFFFu, &n, nullptr), 0);
  EXPECT_EQ(qvOSWriteFile(-1, buf, 1, &n, nullptr), 0);
  qvOSCloseFile(h);
  std::string text = capture.text();
  EXPECT_EQ(Count(text, "qvOSReadFile(INVALID_HANDLE_VALUE) "), 3u);
  EXPECT_NE(text.find("qvOSWriteFile(INVALID_HANDLE_VALUE) "), std::string::npos);
  EXPECT_EQ(qvOSSeek(-1, 0), -1);
  EXPECT_EQ(qvOSTell(-1), -1);
  EXPECT_EQ(qvOSGetFileSize(-1, nullptr), 0u);
  EXPECT_EQ(qvOSSetLastError(1234), 1234u);
  EXPECT_EQ(qvOSGetLastError(), 1234u);
}

int g_net_failures = 0;
ssize_t FailingNetwork(int fd, void* buf, size_t n, int64_t offset) {
  if (g_net_failures > 0) {
    --g_net_failures;
    errno = ESTALE;
    return -1;
  }
  return offset >= 0 ? pread(fd, buf, n, offset) : read(fd, buf, n);
}

TEST_F(FileHandleTest, NetworkErrorIsRetriedOnceAtOnce) {
  qv_file::SetLocalReadHookForTest(&FailingNetwork);
  int64_t h = Open(file_, kRead, QV_OPEN_EXISTING);
  ASSERT_NE(h, -1);
  char buf[10];
  uint32_t n = 0;
  {
    DebugCapture capture;
    g_net_failures = 1;
    EXPECT_EQ(qvOSReadFile(h, buf, 10, &n, nullptr), 1);
    EXPECT_EQ(std::string(buf, n), data_.substr(0, 10));
    EXPECT_NE(capture.text().find("qvOSReadFile An unexpected network error occurred. ("), std::string::npos);
    EXPECT_EQ(Count(capture.text(), "-FAIL="), 1u);
  }
  {
    DebugCapture capture;
    g_net_failures = 2;
    EXPECT_EQ(qvOSReadFile(h, buf, 10, &n, nullptr), 0);
    EXPECT_EQ(qvOSGetLastError(), 59u);
    std::string text = capture.text();
    EXPECT_NE(text.find("qvOSReadFile An unexpected network error occurred."), std::string::npos);
    char line[64];
    std::snprintf(line, sizeof line, "qvOSReadFile(%d 10)-FAIL=0x0000003B(59)\n",
                  static_cast<int>(static_cast<uint32_t>(h)));
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(Count(text, "-FAIL="), 2u);
  }
  qv_file::SetLocalReadHookForTest(nullptr);
  qvOSCloseFile(h);
}

TEST_F(FileHandleTest, WaitTimeoutWaitsForTheFileToAppear) {
  qv_file::SetFileWaitTimeoutForTest(true, 2);
  std::string late = Path("late.bin");
  std::thread maker([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Write(late, "here");
  });
  int64_t h = Open(late, kRead, QV_OPEN_EXISTING);
  maker.join();
  ASSERT_NE(h, -1);
  qvOSCloseFile(h);

  // With the no-wait bit the open fails at once (well before the 2 s).
  DebugCapture capture;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Open(Path("never.bin"), kRead, QV_OPEN_EXISTING, QVOS_FILE_NO_WAIT), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(qvOSGetLastError(), 2u);
  std::string text = capture.text();
  EXPECT_NE(text.find("-FAIL=0x00000002(2)"), std::string::npos);
  EXPECT_EQ(Count(text, "-FAIL="), 1u);
}

// Remote paths never reach the local file system: until a back end is linked
// in, each kind's open names the missing back end and fails; the HTTP back
// end reports the address it could not open.
TEST_F(FileHandleTest, RemoteKindsWithoutABackEndFailTheirOpen) {
  struct Case {
    const char* path;
    const char* back_end;
  } cases[] = {
      {"https://127.0.0.1:9/clip.mp4", "Error: opening <https://127.0.0.1:9/clip.mp4>"},
      {"ftp://127.0.0.1:9/clip.mp4", "Error: opening <ftp://127.0.0.1:9/clip.mp4>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DebugCapture capture;
    EXPECT_EQ(Open(c.path, kRead, QV_OPEN_EXISTING, QVOS_FILE_NO_WAIT), -1);
    EXPECT_NE(capture.text().find(c.back_end), std::string::npos) << capture.text();
  }
}

// An address of a scheme no back end takes falls to the local kind, which
// refuses it; its failure line hides the credentials it carries.
TEST_F(FileHandleTest, RefusedAddressHidesItsCredentials) {
  DebugCapture capture;
  EXPECT_EQ(Open("nfs://user:hunter2@example.com/clip.mov", kRead, QV_OPEN_EXISTING, QVOS_FILE_NO_WAIT), -1);
  const std::string text = capture.text();
  EXPECT_NE(text.find("qvOSCreateFile("), std::string::npos) << text;
  EXPECT_NE(text.find("example.com/clip.mov"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
}

// ---- memory files ----

TEST_F(FileHandleTest, MemoryFileWriteReadAndEnd) {
  int64_t h = Open("mem://clip", kRead | kWrite, QV_CREATE_ALWAYS);
  ASSERT_NE(h, -1);
  int64_t other = Open("MEM://clip", kRead | kWrite, QV_CREATE_ALWAYS);
  ASSERT_NE(other, -1);
  EXPECT_NE(other, h);
  EXPECT_EQ(Rec(h)->kind, FILE_KIND_MEMORY);
  EXPECT_EQ(Rec(h)->dataCapacity, 0x200000u);
  uint32_t n = 0;
  EXPECT_EQ(qvOSWriteFile(h, "abc", 3, &n, nullptr), 1);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(qvOSSeek(h, 0), 0);
  char buf[10];
  EXPECT_EQ(qvOSReadFile(h, buf, 10, &n, nullptr), 1);
  EXPECT_EQ(std::string(buf, n), "abc");
  EXPECT_EQ(qvOSReadFile(h, buf, 10, &n, nullptr), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(qvOSfeof(h));
  uint64_t size = 9;
  EXPECT_EQ(qvOSGetFileSizeEx(other, &size), 1);
  EXPECT_EQ(size, 0u);  // the second file is independent and empty
  qvOSCloseFile(other);
  qvOSCloseFile(h);
}

TEST_F(FileHandleTest, MemoryFileGapReadsAsZeros) {
  int64_t h = Open("mem://gap", kRead | kWrite, QV_CREATE_ALWAYS);
  ASSERT_NE(h, -1);
  std::string fill(100, '\xAA');
  uint32_t n;
  ASSERT_EQ(qvOSWriteFile(h, fill.data(), 100, &n, nullptr), 1);
  EXPECT_EQ(qvOSSeek(h, 10), 10);
  EXPECT_EQ(qvOSSetEndOfFile(h), 1);  // old bytes stay in the buffer beyond the end
  EXPECT_EQ(qvOSSeek(h, 50), 50);     // created files seek where asked
  ASSERT_EQ(qvOSWriteFile(h, "Z", 1, &n, nullptr), 1);
  EXPECT_EQ(qvOSSeek(h, 0), 0);
  char buf[51];
  ASSERT_EQ(qvOSReadFile(h, buf, 51, &n, nullptr), 1);
  ASSERT_EQ(n, 51u);
  EXPECT_EQ(std::string(buf, 10), std::string(10, '\xAA'));
  EXPECT_EQ(std::string(buf + 10, 40), std::string(40, '\0'));
  EXPECT_EQ(buf[50], 'Z');
  qvOSCloseFile(h);
}

TEST_F(FileHandleTest, MemoryFileGrowthAndRefusedSizes) {
  int64_t h = Open("mem://big", kRead | kWrite, QV_CREATE_ALWAYS);
  ASSERT_NE(h, -1);
  EXPECT_EQ(qvOSSeek(h, 0x200000 - 1), 0x200000 - 1);
  uint32_t n;
  ASSERT_EQ(qvOSWriteFile(h, "0123456789", 10, &n, nullptr), 1);
  EXPECT_EQ(Rec(h)->dataCapacity, 0x200000u + 9 + 0x200000u);
  EXPECT_EQ(Rec(h)->size, 0x200000u + 9);
  EXPECT_EQ(Rec(h)->previousPosition, 0x200000u - 1);
  // A size that cannot be had leaves the file as it was.
  EXPECT_EQ(qvOSSeek(h, INT64_C(1) << 62), INT64_C(1) << 62);
  EXPECT_EQ(qvOSWriteFile(h, "x", 1, &n, nullptr), 0);
  EXPECT_EQ(qvOSSeek(h, -1), 0x200000 + 9);
  EXPECT_EQ(Rec(h)->dataCapacity, 0x200000u + 9 + 0x200000u);
  // 64-bit overflow of position + count.
  uint64_t pos;
  EXPECT_EQ(qvOSSetFilePointerEx(h, -1, &pos, QV_FILE_BEGIN), 1);
  EXPECT_EQ(pos, ~0ull);
  EXPECT_EQ(qvOSWriteFile(h, "x", 1, &n, nullptr), 0);
  qvOSCloseFile(h);
}

TEST_F(FileHandleTest, MemorySeeksClampUnlessTheFileWasCreated) {
  int64_t h = Open("mem://read", kRead, QV_OPEN_ALWAYS);
  ASSERT_NE(h, -1);
  EXPECT_EQ(qvOSSeek(h, 100), 0);  // lands on the size
  int32_t high = 0;
  EXPECT_EQ(qvOSSetFilePointer(h, 7, &high, QV_FILE_BEGIN), 7u);  // no checks
  EXPECT_EQ(qvOSTell(h), 7);
  uint64_t pos = 0;
  EXPECT_EQ(qvOSSetFilePointerEx(h, 3, &pos, QV_FILE_BEGIN), 1);
  EXPECT_EQ(pos, ~0ull);
  EXPECT_EQ(qvOSSetEndOfFile(h), 0);
  EXPECT_EQ(qvOSFlushFileBuffers(h), 1);
  QV_OVERLAPPED ov{};
  uint32_t bytes = 77;
  EXPECT_EQ(qvOSGetOverlappedResult(h, &ov, &bytes, 0), 1);
  EXPECT_EQ(bytes, 77u);
  EXPECT_TRUE(qvOSCanSeekFile(h));
  qvOSCloseFile(h);
}

}  // namespace
