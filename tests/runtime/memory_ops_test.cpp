#include "runtime/memory_ops.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qvutil.h"
#include "runtime/cpu_features.h"
#include "support/debug_capture.h"

namespace {

using qv_cpu::CpuidRegisters;

constexpr uint32_t kSSE3 = 1u << 0, kSSSE3 = 1u << 9, kSSE41 = 1u << 19, kSSE42 = 1u << 20, kAES = 1u << 25;
constexpr uint32_t kOSXSAVE = 1u << 27;

struct WordCase {
  const char* name;
  CpuidRegisters regs;
  uint32_t word;
};

CpuidRegisters Regs(uint32_t max_leaf, uint32_t l1_ecx, uint32_t l7_ebx = 0, uint32_t max_ext = 0,
                    uint32_t e1_ecx = 0) {
  CpuidRegisters r;
  r.max_leaf = max_leaf;
  r.leaf1_ecx = l1_ecx;
  r.leaf7_ebx = l7_ebx;
  r.max_ext_leaf = max_ext;
  r.ext1_ecx = e1_ecx;
  return r;
}

TEST(CpuFeatures, WordIsComposedFromRegisterBits) {
  const WordCase cases[] = {
      {"nothing", Regs(1, 0), 0x6277},
      {"ssse3 only", Regs(1, kSSSE3), 0xE277},
      {"sse3 only", Regs(1, kSSE3), 0xE277 | 0x600000},
      {"sse3 sse4.1 sse4.2 avx2", Regs(7, kSSE3 | kSSE41 | kSSE42, 1u << 5), 0xE3E277},
      {"aes and sha", Regs(7, kAES, 1u << 29), 0x6277 | 0x80000 | 0x100000},
      {"sse4a needs the extended leaf", Regs(1, 0, 0, 0x80000000u, 1u << 6), 0x6277},
      {"sse4a", Regs(1, 0, 0, 0x80000001u, 1u << 6), 0x6277 | 0x40000},
      {"leaf 7 ignored below max leaf 7", Regs(6, 0, 0xFFFFFFFFu), 0x6277},
      {"avx-512 family",
       Regs(7, 0, (1u << 16) | (1u << 17) | (1u << 26) | (1u << 27) | (1u << 28) | (1u << 30) | (1u << 31)),
       0x6277 | 0x1000000 | 0x2000000 | 0x4000000 | 0x8000000 | 0x10000000 | 0x20000000 | 0x40000000},
  };
  for (const WordCase& c : cases)
    EXPECT_EQ(qv_cpu::ComposeFeatureWord(qv_cpu::TableFromRegisters(c.regs)), c.word) << c.name;
}

TEST(CpuFeatures, OsRegisterStateOnlyWithOsxsave) {
  CpuidRegisters r = Regs(7, 1u << 28, 1u << 5);
  r.xcr0 = 0xE7;
  EXPECT_FALSE(qv_cpu::TableFromRegisters(r).has[qv_cpu::kOSSavesAVX]) << "xcr0 means nothing without OSXSAVE";
  r.leaf1_ecx |= kOSXSAVE;
  EXPECT_TRUE(qv_cpu::TableFromRegisters(r).has[qv_cpu::kOSSavesAVX]);
  EXPECT_TRUE(qv_cpu::TableFromRegisters(r).has[qv_cpu::kOSSavesAVX512]);
  // The word reports processor bits only.
  EXPECT_EQ(qv_cpu::ComposeFeatureWord(qv_cpu::TableFromRegisters(r)), 0x6277u | 0x800000u);
}

// The kernel's own reading of the processor, from /proc/cpuinfo.
std::set<std::string> CpuinfoFlags() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  std::set<std::string> flags;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::string w;
    while (words >> w) flags.insert(w);
    break;
  }
  return flags;
}

TEST(CpuFeatures, MachineWordAgreesWithTheKernel) {
  const uint32_t word = CPUFeatureFlags();
  const auto flags = CpuinfoFlags();
  if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo flags";
  const struct {
    const char* flag;
    uint32_t bit;
  } rows[] = {{"sse4_1", 0x10000},     {"sse4_2", 0x20000},      {"sse4a", 0x40000},       {"aes", 0x80000},
              {"sha_ni", 0x100000},    {"pni", 0x600000},        {"avx2", 0x800000},       {"avx512f", 0x1000000},
              {"avx512cd", 0x2000000}, {"avx512vl", 0x10000000}, {"avx512bw", 0x20000000}, {"avx512dq", 0x40000000}};
  for (const auto& r : rows) EXPECT_EQ((word & r.bit) == r.bit, flags.count(r.flag) == 1) << r.flag;
}

TEST(FastCopy, PathChoiceByAlignment) {
  alignas(16) unsigned char a[256], b[256];
  struct {
    size_t dst_off, src_off;
    uint32_t n;
    qv_mem::CopyPath path;
  } cases[] = {{0, 0, 64, qv_mem::CopyPath::k64BitElements}, {4, 0, 64, qv_mem::CopyPath::k32BitElements},
               {4, 4, 64, qv_mem::CopyPath::k32BitElements}, {0, 0, 60, qv_mem::CopyPath::k32BitElements},
               {0, 0, 66, qv_mem::CopyPath::kBytes},         {1, 0, 64, qv_mem::CopyPath::kBytes},
               {8, 16, 0, qv_mem::CopyPath::k64BitElements}};
  for (const auto& c : cases)
    EXPECT_EQ(qv_mem::ChooseCopyPath(a + c.dst_off, b + c.src_off, c.n), c.path) << c.dst_off << "/" << c.src_off;
}

// A destination with guard bytes on both sides.
struct Guarded {
  static constexpr size_t kGuard = 64;
  std::vector<unsigned char> buf;
  size_t offset;
  Guarded(size_t size, size_t align_offset) : buf(size + 2 * kGuard + 16, 0xEE), offset(kGuard + align_offset) {
    while (reinterpret_cast<uintptr_t>(buf.data() + offset) % 8 != align_offset % 8) offset++;
  }
  unsigned char* data() { return buf.data() + offset; }
  // Bytes outside [0, written) are still the guard value.
  bool GuardsIntact(size_t written) const {
    for (size_t i = 0; i < buf.size(); i++) {
      if (i >= offset && i < offset + written) continue;
      if (buf[i] != 0xEE) return false;
    }
    return true;
  }
};

std::vector<unsigned char> Pattern(size_t n, unsigned seed = 1) {
  std::vector<unsigned char> v(n + 16);
  for (size_t i = 0; i < v.size(); i++) v[i] = static_cast<unsigned char>((i * 131 + seed * 7) ^ (i >> 8));
  return v;
}

TEST(FastCopy, EveryAlignmentAndSize) {
  const auto src_buf = Pattern(4096 + 3 + 8);
  for (uint32_t n : {0u, 1u, 4u, 7u, 8u, 64u, 65u, 4096u + 3u}) {
    for (size_t align = 0; align < 8; align++) {
      for (size_t src_align : {size_t{0}, align}) {
        Guarded dst(n, align);
        const unsigned char* src = src_buf.data() + src_align;
        CopyMemoryFast(dst.data(), src, n);
        ASSERT_EQ(std::memcmp(dst.data(), src, n), 0) << "n " << n << " align " << align;
        ASSERT_TRUE(dst.GuardsIntact(n)) << "n " << n << " align " << align;
        Guarded dst2(n, align);
        qvOSCopyMemorySafeFast(dst2.data(), src, n, n);
        ASSERT_EQ(std::memcmp(dst2.data(), src, n), 0);
        ASSERT_TRUE(dst2.GuardsIntact(n));
      }
    }
  }
}

TEST(FastCopy, SafeFormsClipAndReport) {
  const auto src = Pattern(100);
  struct {
    void (*copy)(void*, const void*, uint32_t, uint32_t);
    const char* message;
  } forms[] = {{qvOSCopyMemorySafe, "qvOSCopyMemory-Overwrite 100 > 60\n"},
               {qvOSCopyMemorySafeFast, "CopyMemoryFast-Overwrite 100 > 60\n"}};
  for (const auto& f : forms) {
    qvtest::DebugCapture capture;
    Guarded dst(60, 0);
    f.copy(dst.data(), src.data(), 100, 60);
    EXPECT_EQ(std::memcmp(dst.data(), src.data(), 60), 0);
    EXPECT_TRUE(dst.GuardsIntact(60));
    EXPECT_EQ(capture.text(), f.message);
  }
}

TEST(FastCopy, RowsWithPitch) {
  const auto src = Pattern(10 * 7);
  std::vector<unsigned char> dst(10 * 5, 0xEE);
  qvOSCopyWithPitch(dst.data(), 5, src.data(), 7, 10);  // 5 bytes of each 7-byte row
  for (int r = 0; r < 10; r++) EXPECT_EQ(std::memcmp(&dst[r * 5], &src[r * 7], 5), 0) << r;
  std::vector<unsigned char> wide(10 * 9, 0xEE);
  qvOSCopyWithPitch(wide.data(), 9, src.data(), 7, 10);  // 7 bytes per row, 2 untouched
  for (int r = 0; r < 10; r++) {
    EXPECT_EQ(std::memcmp(&wide[r * 9], &src[r * 7], 7), 0);
    EXPECT_EQ(wide[r * 9 + 7], 0xEE);
    EXPECT_EQ(wide[r * 9 + 8], 0xEE);
  }
}

TEST(Fill, SetMemoryLeavesTheTailAndSafeFormsClip) {
  for (uint32_t value : {0x11223344u, 0x7F7F7F7Fu}) {
    Guarded dst(10, 0);
    SetMemoryFast(dst.data(), value, 10);
    for (int w = 0; w < 2; w++) EXPECT_EQ(std::memcmp(dst.data() + 4 * w, &value, 4), 0);
    EXPECT_EQ(dst.data()[8], 0xEE) << "the last n % 4 bytes are not written";
    EXPECT_EQ(dst.data()[9], 0xEE);
    EXPECT_TRUE(dst.GuardsIntact(8));
  }
  qvtest::DebugCapture capture;
  Guarded dst(40, 0);
  qvOSSetMemorySafe(dst.data(), 0xAABBCCDD, 100, 40);
  EXPECT_TRUE(dst.GuardsIntact(40));
  EXPECT_EQ(capture.text(), "WARNING: ZeroOverwrite requested 100, allow 40 ");
  capture.clear();
  Guarded z(40, 3);
  qvOSZeroMemorySafe(z.data(), 50, 40);
  for (int i = 0; i < 40; i++) EXPECT_EQ(z.data()[i], 0);
  EXPECT_TRUE(z.GuardsIntact(40));
  EXPECT_EQ(capture.text(), "WARNING: ZeroOverwrite requested 50, allow 40 ");
  for (uint32_t n : {0u, 1u, 4u, 7u, 8u, 64u, 65u}) {
    for (size_t align = 0; align < 8; align++) {
      Guarded d(n, align);
      ZeroMemoryFast(d.data(), n);
      for (uint32_t i = 0; i < n; i++) ASSERT_EQ(d.data()[i], 0);
      ASSERT_TRUE(d.GuardsIntact(n));
      Guarded e(n, align);
      qvOSZeroMemory(e.data(), n);
      ASSERT_TRUE(e.GuardsIntact(n));
    }
  }
}

TEST(ByteOrder, SwapsOutOfPlaceAndInPlace) {
  const unsigned char in[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
  struct {
    void (*fn)(void*, const void*, uint32_t);
    uint32_t count;
    unsigned char expected[16];
  } cases[] = {
      {EndianConvertWord, 8, {2, 1, 4, 3, 6, 5, 8, 7, 10, 9, 12, 11, 14, 13, 16, 15}},
      {EndianConvertDword, 4, {4, 3, 2, 1, 8, 7, 6, 5, 12, 11, 10, 9, 16, 15, 14, 13}},
      {EndianConvertQword, 2, {8, 7, 6, 5, 4, 3, 2, 1, 16, 15, 14, 13, 12, 11, 10, 9}},
      {EndianConvertDword, 1, {4, 3, 2, 1, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {EndianConvertQword,
       0,
       {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const auto& c : cases) {
    unsigned char out[17];
    std::memset(out, 0xEE, sizeof out);
    c.fn(out + 1, in, c.count);  // unaligned destination
    EXPECT_EQ(std::memcmp(out + 1, c.expected, 16), 0);
    unsigned char inplace[16];
    std::memcpy(inplace, in, 16);
    c.fn(inplace, inplace, c.count);
    for (int i = 0; i < 16; i++)
      EXPECT_EQ(inplace[i], c.expected[i] == 0xEE ? in[i] : c.expected[i]) << "in place, byte " << i;
  }
}

struct ThreadedCase {
  uint32_t n;
  int64_t capacity_delta;  // capacity = n + delta
  uint32_t workers;
};

class ThreadedCopy : public ::testing::TestWithParam<ThreadedCase> {};

TEST_P(ThreadedCopy, CopiesExactlyTheBytesThatFit) {
  const ThreadedCase& c = GetParam();
  const uint32_t capacity = static_cast<uint32_t>(static_cast<int64_t>(c.n) + c.capacity_delta);
  EXPECT_EQ(qv_mem::ThreadedCopyWorkers(c.n), c.workers);
  const auto src = Pattern(c.n, 3);
  for (int wait : {1, 0}) {
    Guarded dst(capacity, 0);
    void* block = qvOSCopyMemoryThreaded(dst.data(), src.data(), c.n, capacity, wait);
    if (wait || c.workers == 0) {
      EXPECT_EQ(block, nullptr);
    } else {
      ASSERT_NE(block, nullptr) << "the no-wait mode hands back the control block";
    }
    EXPECT_EQ(qvOSCopyMemoryThreadedComplete(block), 1);
    const uint32_t copied = std::min(c.n, capacity);
    ASSERT_EQ(std::memcmp(dst.data(), src.data(), copied), 0) << "wait " << wait;
    ASSERT_TRUE(dst.GuardsIntact(copied)) << "wait " << wait << ": wrote past the capacity";
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ThreadedCopy,
                         ::testing::Values(ThreadedCase{0xFFFFF, 0, 0}, ThreadedCase{0xFFFFF, -1000, 0},
                                           ThreadedCase{0x100000, 0, 1}, ThreadedCase{0x8B4000, 0, 1},
                                           ThreadedCase{0x8B4000, -0x100001, 1}, ThreadedCase{0x8B4001, 0, 16},
                                           ThreadedCase{0x8B4001, -12345, 16}, ThreadedCase{0x8B4001, -0x800000, 16},
                                           ThreadedCase{0x8B4001, 17, 16}),
                         [](const auto& info) {
                           return "n" + std::to_string(info.param.n) + "_cap" +
                                  (info.param.capacity_delta < 0 ? "minus" : "plus") +
                                  std::to_string(std::abs(info.param.capacity_delta));
                         });

TEST(ThreadedCopyBasics, NullAndEmptyArguments) {
  EXPECT_EQ(qvOSCopyMemoryThreadedComplete(nullptr), 1);
  unsigned char b[4] = {1, 2, 3, 4};
  EXPECT_EQ(qvOSCopyMemoryThreaded(nullptr, b, 4, 4, 1), nullptr);
  EXPECT_EQ(qvOSCopyMemoryThreaded(b, nullptr, 4, 4, 0), nullptr);
  EXPECT_EQ(qvOSCopyMemoryThreaded(b, b, 0, 4, 0), nullptr);
}

}  // namespace

namespace {

// Several host threads share the copy workers at once, waiting and not
// waiting, with destinations cut short; each copy must be whole and stay
// inside its destination.
TEST(ThreadedCopyPool, ManyCallersAtOnce) {
  struct Job {
    uint32_t n;
    uint32_t cut;  // capacity = n - cut
  };
  const Job jobs[] = {{(4u << 20) + 3, 0}, {9u << 20, 4097}, {(17u << 20) + 5, 0}, {1u << 20, 0}, {6u << 20, 3u << 20}};
  const auto src = Pattern((17u << 20) + 5, 9);
  std::vector<std::thread> callers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; t++) {
    callers.emplace_back([&, t] {
      for (int round = 0; round < 3; round++) {
        const Job& j = jobs[(t + round) % std::size(jobs)];
        const uint32_t capacity = j.n - j.cut;
        Guarded dst(capacity, static_cast<size_t>(t) % 8);
        void* block = qvOSCopyMemoryThreaded(dst.data(), src.data(), j.n, capacity, (t + round) % 2);
        if (qvOSCopyMemoryThreadedComplete(block) != 1) failures++;
        if (std::memcmp(dst.data(), src.data(), capacity) != 0 || !dst.GuardsIntact(capacity)) failures++;
      }
    });
  }
  // One caller keeps several copies outstanding and completes them newest first.
  std::vector<Guarded> dsts;
  std::vector<void*> blocks;
  for (int i = 0; i < 4; i++) dsts.emplace_back(5u << 20, 0);
  for (auto& d : dsts) blocks.push_back(qvOSCopyMemoryThreaded(d.data(), src.data(), 5u << 20, 5u << 20, 0));
  for (size_t i = blocks.size(); i-- > 0;) {
    ASSERT_NE(blocks[i], nullptr);
    EXPECT_EQ(qvOSCopyMemoryThreadedComplete(blocks[i]), 1);
    EXPECT_EQ(std::memcmp(dsts[i].data(), src.data(), 5u << 20), 0);
    EXPECT_TRUE(dsts[i].GuardsIntact(5u << 20));
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(failures.load(), 0);
}

// A child forked while other threads copy has none of the workers: its
// copies are made without them and never hang on the pool's lock.
TEST(ThreadedCopyPool, ForkedChildCopiesWithoutTheWorkers) {
  const uint32_t n = 16u << 20;
  const auto src = Pattern(n, 4);
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    std::vector<unsigned char> dst(n);
    while (!stop) qvOSCopyMemoryThreaded(dst.data(), src.data(), n, n, 1);
  });
  for (int i = 0; i < 8; i++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<unsigned char> a(n), b(n);
      qvOSCopyMemoryThreaded(a.data(), src.data(), n, n, 1);
      void* block = qvOSCopyMemoryThreaded(b.data(), src.data(), n, n, 0);
      qvOSCopyMemoryThreadedComplete(block);
      _exit(std::memcmp(a.data(), src.data(), n) == 0 && std::memcmp(b.data(), src.data(), n) == 0 ? 0 : 1);
    }
    int status = 0;
    pid_t got = 0;
    for (int ms = 0; ms < 10000 && got == 0; ms += 5) {
      got = waitpid(pid, &status, WNOHANG);
      if (got == 0) usleep(5000);
    }
    if (got == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the forked child hung in its copy";
      break;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << i;
  }
  stop = true;
  busy.join();
}

}  // namespace
