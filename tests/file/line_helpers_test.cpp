// Text lines, formatted writes and whole files through file handles, and
// the line reader over C streams.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "file/file_env.h"
#include "file/file_record.h"
#include "file/file_settings.h"
#include "qvutil.h"
#include "servers/harness.h"

namespace {

constexpr uint32_t kRead = QV_GENERIC_READ;
constexpr uint32_t kWrite = QV_GENERIC_WRITE;

int64_t Open(const std::string& path, uint32_t access, uint32_t disposition) {
  return qvOSCreateFile(path.c_str(), access, QV_FILE_SHARE_READ, nullptr, disposition, 0, -1);
}

// Every line qvOSfgets hands out until it answers null.
std::vector<std::string> ReadLines(int64_t h, uint32_t size) {
  std::vector<std::string> lines;
  std::vector<char> buf(size);
  for (int guard = 0; guard < 10000 && qvOSfgets(buf.data(), size, h) != nullptr; ++guard)
    lines.emplace_back(buf.data());
  return lines;
}

// Lines as universal-newline readers see them (CR LF, CR and LF each end a
// line; no line after a final line end), split by the standard regex
// library.
std::vector<std::string> UniversalLines(const std::string& text) {
  static const std::regex ends("\r\n|\r|\n");
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  for (std::sregex_token_iterator it(text.begin(), text.end(), ends, -1), end; it != end; ++it)
    lines.push_back(it->str());
  return lines;
}

struct Kind {
  const char* name;
  bool memory;
};
const Kind kKinds[] = {{"local", false}, {"memory", true}};

class LineHelpersTest : public qvtest::FileEnv {
 protected:
  // A handle at position 0 of a file that holds `data`.
  int64_t Holding(const Kind& kind, const std::string& data) {
    if (!kind.memory) {
      std::string path = Path("text.txt");
      Write(path, data);
      return Open(path, kRead, QV_OPEN_EXISTING);
    }
    int64_t h = Open("mem://text", kRead | kWrite, QV_CREATE_ALWAYS);
    uint32_t written = 0;
    if (h == -1 || qvOSWriteFile(h, data.data(), static_cast<uint32_t>(data.size()), &written, nullptr) == 0 ||
        qvOSSeek(h, 0) != 0) {
      ADD_FAILURE() << "cannot fill the memory file";
    }
    return h;
  }
};

// ---- qvOSfgets ----

TEST_F(LineHelpersTest, FgetsSplitsLinesAtEveryLineEnd) {
  std::vector<std::string> texts = {"a\r\nb\nc", "a\rb\r\nc\n", "a\n\r\nb",   "a\r\r\nb", "\n\n",
                                    "",          "x",           "one\rtwo\r", "\r\n\r\n", "a\n\rb"};
  std::mt19937 rng(7);
  const char alphabet[] = {'a', 'b', '\r', '\n'};
  for (int i = 0; i < 300; ++i) {
    std::string t(rng() % 40, ' ');
    for (char& c : t) c = alphabet[rng() % 4];
    texts.push_back(t);
  }
  for (const Kind& kind : kKinds) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::string(kind.name) + ": " + ::testing::PrintToString(text));
      int64_t h = Holding(kind, text);
      ASSERT_NE(h, -1);
      EXPECT_EQ(ReadLines(h, 100), UniversalLines(text));
      EXPECT_TRUE(qvOSfeof(h));
      qvOSCloseFile(h);
    }
  }
}

TEST_F(LineHelpersTest, FgetsHandsOutALongLineInPieces) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    int64_t h = Holding(kind, "abcdefghij\r\nk");
    ASSERT_NE(h, -1);
    EXPECT_EQ(ReadLines(h, 4), (std::vector<std::string>{"abc", "def", "ghi", "j", "k"}));
    qvOSCloseFile(h);
  }
}

TEST_F(LineHelpersTest, FgetsReadsOnlyTheByteRange) {
  std::string path = Path("ranged.txt");
  Write(path, "XXa\r\nbc\nYY");
  int64_t h = Open(path + "?qvosfileoffset=2&qvosfilelength=6", kRead, QV_OPEN_EXISTING);
  ASSERT_NE(h, -1);
  char buf[100];
  ASSERT_NE(qvOSfgets(buf, sizeof buf, h), nullptr);
  EXPECT_STREQ(buf, "a");
  EXPECT_EQ(qvOSTell(h), 3);  // relative to the range start
  ASSERT_NE(qvOSfgets(buf, sizeof buf, h), nullptr);
  EXPECT_STREQ(buf, "bc");
  EXPECT_EQ(qvOSfgets(buf, sizeof buf, h), nullptr);
  qvOSCloseFile(h);
}

// A zero byte ends the text early but never stalls the reader.
TEST_F(LineHelpersTest, FgetsMovesPastAZeroByte) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    int64_t h = Holding(kind, std::string("ab\0cd\nef\0", 9));
    ASSERT_NE(h, -1);
    EXPECT_EQ(ReadLines(h, 100), (std::vector<std::string>{"ab", "cd", "ef"}));
    qvOSCloseFile(h);
  }
}

// A pipe cannot take bytes back: the reader takes the line and no more, so
// what follows is still there for the next read.
TEST_F(LineHelpersTest, FgetsOnAPipeLeavesTheRestInThePipe) {
  std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int writer = open(fifo.c_str(), O_RDWR);  // does not wait for a reader
  ASSERT_GE(writer, 0);
  int64_t h = Open(fifo, kRead, QV_OPEN_EXISTING);
  ASSERT_NE(h, -1);
  const std::string text = "one\r\ntwo\nthree";
  ASSERT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  char buf[100];
  ASSERT_NE(qvOSfgets(buf, sizeof buf, h), nullptr);
  EXPECT_STREQ(buf, "one");
  close(writer);  // the end of the stream follows the bytes left
  char rest[100] = {};
  uint32_t got = 0;
  ASSERT_EQ(qvOSReadFile(h, rest, sizeof rest, &got, nullptr), 1);
  EXPECT_EQ(std::string(rest, got), "two\nthree");
  EXPECT_EQ(qvOSfgets(buf, sizeof buf, h), nullptr);
  qvOSCloseFile(h);
}

TEST_F(LineHelpersTest, FgetsRefusesWhatItCannotFill) {
  int64_t h = Holding(kKinds[0], "abc\n");
  ASSERT_NE(h, -1);
  char buf[8] = "stale";
  EXPECT_EQ(qvOSfgets(buf, 0, h), nullptr);
  EXPECT_EQ(qvOSGetLastError(), 87u);
  EXPECT_EQ(qvOSfgets(nullptr, 8, h), nullptr);
  EXPECT_EQ(qvOSfgets(buf, 1, h), nullptr);  // room for the terminator only
  EXPECT_EQ(qvOSTell(h), 0);
  ASSERT_NE(qvOSfgets(buf, sizeof buf, h), nullptr);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(qvOSfgets(buf, sizeof buf, h), nullptr);
  EXPECT_STREQ(buf, "");  // no stale text after the end
  qvOSCloseFile(h);
  EXPECT_EQ(qvOSfgets(buf, sizeof buf, -1), nullptr);
}

// ---- formatted and string writes ----

TEST_F(LineHelpersTest, FormattedAndStringWritesReachTheFile) {
  const std::string long_arg(10000, 'z');
  char expected_head[64];
  int head_len = std::snprintf(expected_head, sizeof expected_head, "%-6s|%04d|%.3f|%x\n", "ab", 42, 2.5, 255u);
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    int64_t h = kind.memory ? Holding(kind, "") : Open(Path("text.txt"), kRead | kWrite, QV_CREATE_ALWAYS);
    ASSERT_NE(h, -1);
    EXPECT_EQ(qvOSfprintf(h, "%-6s|%04d|%.3f|%x\n", "ab", 42, 2.5, 255u), head_len);
    EXPECT_EQ(qvOSfputc(0x141, h), 1);  // the low byte only: 'A'
    EXPECT_EQ(qvOSfputs("text", h), 1);
    EXPECT_EQ(qvOSfputs("", h), 1);
    // Longer than the formatting buffer: written whole.
    EXPECT_EQ(qvOSfprintf(h, "<%s>", long_arg.c_str()), static_cast<int32_t>(long_arg.size() + 2));
    const std::string expected = std::string(expected_head) + "Atext<" + long_arg + ">";
    std::string back(expected.size() + 10, '\0');
    uint32_t got = 0;
    ASSERT_EQ(qvOSSeek(h, 0), 0);
    ASSERT_EQ(qvOSReadFile(h, back.data(), static_cast<uint32_t>(back.size()), &got, nullptr), 1);
    EXPECT_EQ(back.substr(0, got), expected);
    qvOSCloseFile(h);
  }
}

// /dev/full refuses every write with "no space" (ENOSPC).
TEST_F(LineHelpersTest, WritesThatTheDeviceRefusesFail) {
  int64_t h = Open("/dev/full", kWrite, QV_OPEN_EXISTING);
  ASSERT_NE(h, -1);
  EXPECT_EQ(qvOSfputc('x', h), -1);
  EXPECT_EQ(qvOSfputs("text", h), -1);
  EXPECT_EQ(qvOSfprintf(h, "%d", 12345), 0);
  qvOSCloseFile(h);
  EXPECT_EQ(qvOSfputc('x', -1), -1);
  EXPECT_EQ(qvOSfputs("x", -1), -1);

  EXPECT_EQ(qvOSSaveBuffer("/dev/full", "abc", 3), 0u);
  EXPECT_EQ(DumpFileBin("/dev/full", "abc", 3), -2);  // nothing of the 3 bytes went
}

// ---- whole files ----

TEST_F(LineHelpersTest, LoadBufferReadsWhatFitsOfTheFile) {
  Write(Path("four.bin"), "wxyz");
  Write(Path("ranged.bin"), "0123456789");
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  struct Case {
    std::string path;
    uint32_t buffer_size;
    std::string expected;
  };
  const Case cases[] = {
      {Path("four.bin"), 10, "wxyz"},
      {Path("four.bin"), 3, "wxy"},
      {Path("four.bin"), 0, ""},
      {Path("ranged.bin") + "?qvosfileoffset=3&qvosfilelength=4", 10, "3456"},
      {Path("ranged.bin") + "?qvosfileoffset=8", 10, "89"},
      {Path("missing.bin"), 10, ""},
      {Path("folder"), 10, ""},
      {"mem://load", 10, ""},  // every memory open makes a new, empty file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " into " + std::to_string(c.buffer_size));
    char buf[16] = {};
    uint32_t size = c.buffer_size;
    EXPECT_EQ(qvOSLoadBuffer(c.path.c_str(), buf, &size), c.expected.size());
    EXPECT_EQ(size, c.expected.size());
    EXPECT_EQ(std::string(buf, size), c.expected);
    EXPECT_EQ(buf[c.buffer_size], '\0');  // nothing beyond the buffer
  }
  uint32_t size = 10;
  EXPECT_EQ(qvOSLoadBuffer(Path("four.bin").c_str(), nullptr, &size), 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(qvOSLoadBuffer(Path("four.bin").c_str(), nullptr, nullptr), 0u);
}

TEST_F(LineHelpersTest, SaveBufferReplacesTheFile) {
  const std::string path = Path("saved.bin");
  Write(path, std::string(100, 'o'));
  EXPECT_EQ(qvOSSaveBuffer(path.c_str(), "new", 3), 3u);
  EXPECT_EQ(Read(path), "new");
  EXPECT_EQ(qvOSSaveBuffer(path.c_str(), "", 0), 0u);
  EXPECT_EQ(Read(path), "");
  EXPECT_EQ(qvOSSaveBuffer(Path("no/such/folder/x.bin").c_str(), "abc", 3), 0u);
  EXPECT_FALSE(Exists(Path("no")));
  EXPECT_EQ(qvOSSaveBuffer("mem://saved", "abcd", 4), 4u);
  EXPECT_EQ(qvOSSaveBuffer(path.c_str(), nullptr, 3), 0u);
}

TEST_F(LineHelpersTest, DumpFileBinAnswersHowTheWriteWent) {
  const std::string path = Path("dump.bin");
  Write(path, std::string(100, 'o'));
  EXPECT_EQ(DumpFileBin(path.c_str(), "dump", 4), 0);
  EXPECT_EQ(Read(path), "dump");
  EXPECT_EQ(DumpFileBin(Path("missing/dump.bin").c_str(), "dump", 4), -1);
  EXPECT_FALSE(Exists(Path("missing")));
  EXPECT_EQ(DumpFileBin("mem://dump", "dump", 4), 0);
}

// The file-size limit (RLIMIT_FSIZE) lets the kernel write only part of the
// buffer: the count written differs from the size.
TEST_F(LineHelpersTest, DumpFileBinTellsAShortWrite) {
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit limit = old;
  limit.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const std::string data(5000, 'd');
  const std::string path = Path("short.bin");
  const int32_t result = DumpFileBin(path.c_str(), data.data(), static_cast<uint32_t>(data.size()));
  const uint32_t saved = qvOSSaveBuffer(Path("short2.bin").c_str(), data.data(), static_cast<uint32_t>(data.size()));
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  EXPECT_EQ(result, -2);
  EXPECT_EQ(Read(path), data.substr(0, 1000));
  EXPECT_EQ(saved, 0u);  // a failed write counts as nothing written
}

TEST_F(LineHelpersTest, FileSizeByName) {
  const std::string path = Path("sized.bin");
  Write(path, std::string(70001, 's'));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(qvOSGetFileSizeName(path.c_str()), static_cast<uint64_t>(st.st_size));
  EXPECT_EQ(qvOSGetFileSizeName((path + "?qvosfileoffset=1&qvosfilelength=500").c_str()), 500u);
  EXPECT_EQ(qvOSGetFileSizeName((path + "?qvosfileoffset=70000").c_str()), 1u);
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  EXPECT_EQ(qvOSGetFileSizeName(Path("folder").c_str()), 0u);
  EXPECT_EQ(qvOSGetFileSizeName("mem://sized"), 0u);
  EXPECT_EQ(qvOSGetFileSizeName(nullptr), 0u);
}

// A missing file answers at once even while opens wait for files to
// appear: the file made a second later is not seen.
TEST_F(LineHelpersTest, FileSizeByNameDoesNotWaitForTheFile) {
  qv_file::SetFileWaitTimeoutForTest(true, 3);
  const std::string late = Path("late.bin");
  // The first file call of a process loads the configuration; do that before
  // the clock starts, so a loaded machine cannot push the call past the write.
  (void)qvOSGetFileSizeName(Path("absent.bin").c_str());
  std::thread maker([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Write(late, "here");
  });
  const uint64_t before = qvOSGetFileSizeName(late.c_str());
  maker.join();
  EXPECT_EQ(before, 0u);
  EXPECT_EQ(qvOSGetFileSizeName(late.c_str()), 4u);
}

// An object store of the tests' own ("uncommitted://"): writes are taken,
// but the close cannot commit the object, as when a cloud upload fails at
// its end.
bool IsUncommitted(const char* path) { return std::strncmp(path, "uncommitted://", 14) == 0; }
FileRecord* UncommittedOpen(const qv_file::FileOpenArgs& a) { return qv_file::FileRecordNew(a, a.redirected_path); }
int32_t NoRead(FileRecord*, void*, uint32_t, uint32_t*, QV_OVERLAPPED*, uint64_t) { return 0; }
int32_t TakeWrite(FileRecord* r, const void*, uint32_t count, uint32_t* done, const void*) {
  r->position += count;
  if (r->position > r->size) r->size = r->position;
  if (done != nullptr) *done = count;
  return 1;
}
int32_t FailingRelease(FileRecord* r) {
  qv_file::FileRecordFree(r);
  return 0;
}
const qv_file::FileStorageOps kUncommittedStorage{.recognise = IsUncommitted, .open = UncommittedOpen};
const qv_file::FileHandleOps kUncommittedHandle = qv_file::RecordHandleOps(NoRead, TakeWrite, FailingRelease, true);
const qv_file::FileKind kUncommitted{
    .code = 0x400000, .name = "uncommitted", .storage = &kUncommittedStorage, .handle = &kUncommittedHandle};

TEST_F(LineHelpersTest, WholeFileWritesFailWhenTheCloseFails) {
  qv_file::RegisterFileKindForTest(&kUncommitted);
  EXPECT_EQ(qvOSSaveBuffer("uncommitted://bucket/a.bin", "abc", 3), 0u);
  EXPECT_EQ(DumpFileBin("uncommitted://bucket/a.bin", "abc", 3), -1);
}

// Remote paths go through the open dispatch like any other: where the
// store refuses the object (a loopback server that answers 404 to every
// request), each open fails and the helpers answer as for a file that
// cannot be opened. An HTTP write open asks nothing of the server, so there
// the open succeeds and the refused write fails (-2).
TEST_F(LineHelpersTest, RemotePathsAnswerAsFilesThatCannotBeOpened) {
  qvtest::EnsureTestCa();
  qvtest::Server store = qvtest::StartFaultServer(true);
  const std::string host = "localhost:" + std::to_string(store.port());
  std::string domain = host;
  uint32_t length = static_cast<uint32_t>(domain.size());
  ASSERT_GE(qvCFGValueString(QVCFG_PROCESS, "Quorvex\\Default", "AzureBlobDomain", domain.data(), &length, 1), 0);
  struct Case {
    std::string path;
    int dump;
  } cases[] = {{"s3://k:s/x@" + host + "/bucket/clip.txt", -1},
               {"https://" + host + "/clip.txt", -2},
               {"azure://account/c/clip.txt", -1}};
  for (const Case& k : cases) {
    const Case c{k.path, k.dump};
    SCOPED_TRACE(c.path);
    char buf[8] = {};
    uint32_t size = sizeof buf;
    EXPECT_EQ(qvOSLoadBuffer(c.path.c_str(), buf, &size), 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(qvOSSaveBuffer(c.path.c_str(), "abc", 3), 0u);
    EXPECT_EQ(DumpFileBin(c.path.c_str(), "abc", 3), c.dump);
    EXPECT_EQ(qvOSGetFileSizeName(c.path.c_str()), 0u);
  }
}

// ---- getline over C streams ----

// The library's own getline. With optimisation, <stdio.h> turns direct
// calls of getline into inline calls of the C library's __getdelim; the
// function's address is the external definition, which the library's
// objects provide here.
ssize_t (*const volatile Getline)(char**, size_t*, FILE*) = &getline;

FILE* StreamOf(const std::string& text) {
  FILE* f = std::tmpfile();
  if (f != nullptr) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
  }
  return f;
}

TEST(LineReaderTest, LinesKeepTheirLineFeed) {
  FILE* f = StreamOf("one\ntwo\r\n\nlast");
  ASSERT_NE(f, nullptr);
  char* line = nullptr;
  size_t size = 0;
  std::vector<std::string> got;
  ssize_t n;
  while ((n = Getline(&line, &size, f)) != -1) {
    EXPECT_EQ(std::strlen(line), static_cast<size_t>(n));
    got.emplace_back(line, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"one\n", "two\r\n", "\n", "last"}));
  EXPECT_EQ(size, 128u);
  std::free(line);
  std::fclose(f);
}

TEST(LineReaderTest, BlockGrowsBy128KeepingRoomForTheTerminator) {
  struct Case {
    size_t chars;       // line feed included
    size_t start_size;  // 0: no block of the caller's
    size_t end_size;
  };
  const Case cases[] = {{128, 0, 256}, {127, 0, 128}, {20, 16, 144}, {300, 16, 400}, {1, 16, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.chars << " chars from a block of " << c.start_size);
    const std::string text = std::string(c.chars - 1, 'q') + "\nnext";
    FILE* f = StreamOf(text);
    ASSERT_NE(f, nullptr);
    char* line = c.start_size != 0 ? static_cast<char*>(std::malloc(c.start_size)) : nullptr;
    size_t size = c.start_size;
    EXPECT_EQ(Getline(&line, &size, f), static_cast<ssize_t>(c.chars));
    EXPECT_EQ(size, c.end_size);
    EXPECT_EQ(std::string(line), text.substr(0, c.chars));
    std::free(line);
    std::fclose(f);
  }
}

TEST(LineReaderTest, EndOfStreamAndBadArguments) {
  FILE* f = StreamOf("");
  ASSERT_NE(f, nullptr);
  char* line = nullptr;
  size_t size = 0;
  EXPECT_EQ(Getline(&line, &size, f), -1);
  EXPECT_EQ(line, nullptr);  // nothing allocated for nothing read
  EXPECT_EQ(size, 0u);
  errno = 0;
  EXPECT_EQ(Getline(nullptr, &size, f), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(Getline(&line, nullptr, f), -1);
  EXPECT_EQ(Getline(&line, &size, nullptr), -1);
  std::fclose(f);
}

// An endless line exhausts the address space: the caller is left with the
// last block that was had, holding what was read, never a released one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
TEST(LineReaderTest, DISABLED_FailedGrowthLeavesAValidBlock) {}
#else
ssize_t EndlessRead(void*, char* buf, size_t size) {
  std::memset(buf, 'x', size);
  return static_cast<ssize_t>(size);
}

size_t VirtualSize() {
  std::ifstream in("/proc/self/status");
  std::string key;
  size_t kb = 0;
  while (in >> key)
    if (key == "VmSize:" && in >> kb) break;
  return kb * 1024;
}

TEST(LineReaderTest, FailedGrowthLeavesAValidBlock) {
  cookie_io_functions_t io{EndlessRead, nullptr, nullptr, nullptr};
  FILE* f = fopencookie(nullptr, "r", io);
  ASSERT_NE(f, nullptr);
  char* line = static_cast<char*>(std::malloc(64));
  size_t size = 64;
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  struct rlimit limit = old;
  limit.rlim_cur = VirtualSize() + (64u << 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
  errno = 0;
  const ssize_t n = Getline(&line, &size, f);
  const int err = errno;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &old), 0);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(err, ENOMEM);
  ASSERT_NE(line, nullptr);
  EXPECT_GT(size, 64u);
  EXPECT_EQ((size - 64) % 128, 0u);
  const size_t len = std::strlen(line);
  EXPECT_EQ(len, size - 1);
  EXPECT_EQ(std::string(line, len), std::string(len, 'x'));
  std::free(line);  // still the caller's to release
  std::fclose(f);
}
#endif

}  // namespace
