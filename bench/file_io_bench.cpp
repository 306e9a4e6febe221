// File handles against the system calls on the same (hot) file: sequential
// 1 MiB and random 4 KiB reads against pread, 1 MiB writes against write,
// open+close against open(2)+close(2), and 64 KiB writes into a memory file
// against appending to a std::vector.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "qvutil.h"
#include "ratio.h"

namespace {

// Measures the handle layer's cost over plain system calls by running pairs of loops with equal
// sizes, offsets and patterns. The disk benchmarks share one temporary folder from F(): reads use
// src, filled once, and writes reuse dst. Sequential loops wrap around at 64 MiB, so they can run
// for any number of iterations on a file of fixed size. The memory-file pair needs no disk and
// builds its 64 MiB afresh in each iteration. main ties the two halves of a pair together by their
// registered names.
constexpr size_t kFileSize = 64u << 20;
constexpr size_t kBig = 1u << 20;
constexpr size_t kSmall = 4096;
constexpr size_t kMemChunk = 64u << 10;
constexpr size_t kMemTotal = 64u << 20;

struct Files {
  std::string dir, src, dst;
  Files() {
    char tmpl[] = "/tmp/qvbenchXXXXXX";
    dir = mkdtemp(tmpl);
    src = dir + "/src.bin";
    dst = dir + "/dst.bin";
    int fd = open(src.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char> block(kBig);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
    // 64 blocks of 1 MiB. A short write aborts, because the read loops and RandomOffsets() count
    // on the full kFileSize.
    for (size_t i = 0; i < kFileSize / kBig; ++i)
      if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
    close(fd);
  }
  ~Files() { std::filesystem::remove_all(dir); }
};

// Built on first use and kept until exit, so pointers such as F().src.c_str() stay valid through a
// whole benchmark.
Files& F() {
  static Files f;
  return f;
}

// Offsets are whole 4 KiB blocks: 64 MiB holds 16384 of them, so the largest offset is 16383 *
// 4096 = 67104768 and a full read still fits in the file. The fixed seed gives both random-read
// benchmarks the same sequence.
std::vector<uint64_t> RandomOffsets() {
  std::mt19937_64 g(42);
  std::vector<uint64_t> v(4096);
  for (uint64_t& o : v) o = (g() % (kFileSize / kSmall)) * kSmall;
  return v;
}

void BM_qvOSReadFile_1MiB_seq(benchmark::State& state) {
  int64_t h = qvOSCreateFile(F().src.c_str(), QV_GENERIC_READ, QV_FILE_SHARE_READ, nullptr, QV_OPEN_EXISTING, 0, -1);
  std::vector<char> buf(kBig);
  for (auto _ : state) {
    uint32_t n = 0;
    qvOSReadFile(h, buf.data(), kBig, &n, nullptr);
    // After 64 full reads the position is at the end of the file, so the 65th comes back short and
    // rewinds. n starts at 0, so a failed call that leaves it alone rewinds as well.
    if (n < kBig) qvOSSeek(h, 0);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBig));
  qvOSCloseFile(h);
}

void BM_pread_1MiB_seq(benchmark::State& state) {
  int fd = open(F().src.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> buf(kBig);
  off_t pos = 0;
  for (auto _ : state) {
    ssize_t n = pread(fd, buf.data(), kBig, pos);
    // The same wrap as in the handle loop. The comparison is signed so that an error result of -1
    // also counts as short and resets pos to 0, where an unsigned one would take it for a huge
    // length.
    pos = n < static_cast<ssize_t>(kBig) ? 0 : pos + n;
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBig));
  close(fd);
}

void BM_qvOSReadFile_4KiB_random(benchmark::State& state) {
  int64_t h = qvOSCreateFile(F().src.c_str(), QV_GENERIC_READ, QV_FILE_SHARE_READ, nullptr, QV_OPEN_EXISTING,
                             QV_FILE_FLAG_RANDOM_ACCESS, -1);
  std::vector<uint64_t> offsets = RandomOffsets();
  // Aligned alike in both: the kernel copies into it, and its speed must not
  // depend on where the stack frame happens to put it.
  alignas(64) char buf[kSmall];
  size_t i = 0;
  for (auto _ : state) {
    QV_OVERLAPPED ov{};
    // The mask replaces a modulo and works because 4096, the length of the vector, is a power of
    // two. A different length in RandomOffsets() needs a different mask in both loops.
    uint64_t off = offsets[i++ & 4095];
    // The 64-bit offset is passed as two 32-bit halves. Here the high half is 0, since the offsets
    // stay below 64 MiB.
    ov.Offset = static_cast<uint32_t>(off);
    ov.OffsetHigh = static_cast<uint32_t>(off >> 32);
    uint32_t n = 0;
    qvOSReadFile(h, buf, kSmall, &n, &ov);
    benchmark::DoNotOptimize(buf);
  }
  qvOSCloseFile(h);
}

void BM_pread_4KiB_random(benchmark::State& state) {
  int fd = open(F().src.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<uint64_t> offsets = RandomOffsets();
  // Aligned alike in both: the kernel copies into it, and its speed must not
  // depend on where the stack frame happens to put it.
  alignas(64) char buf[kSmall];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pread(fd, buf, kSmall, static_cast<off_t>(offsets[i++ & 4095])));
    benchmark::DoNotOptimize(buf);
  }
  close(fd);
}

void BM_qvOSWriteFile_1MiB(benchmark::State& state) {
  int64_t h = qvOSCreateFile(F().dst.c_str(), QV_GENERIC_WRITE, 0, nullptr, QV_CREATE_ALWAYS, 0, -1);
  std::vector<char> buf(kBig, 'w');
  size_t written = 0;
  for (auto _ : state) {
    uint32_t n = 0;
    qvOSWriteFile(h, buf.data(), kBig, &n, nullptr);
    // Rewinds after 64 writes, so dst never grows past 64 MiB and later passes overwrite existing
    // data. BM_write_1MiB wraps at the same point.
    if ((written += kBig) >= kFileSize) {
      qvOSSeek(h, 0);
      written = 0;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBig));
  qvOSCloseFile(h);
}

void BM_write_1MiB(benchmark::State& state) {
  int fd = open(F().dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::vector<char> buf(kBig, 'w');
  size_t written = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(fd, buf.data(), kBig));
    if ((written += kBig) >= kFileSize) {
      lseek(fd, 0, SEEK_SET);
      written = 0;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBig));
  close(fd);
}

void BM_qvOSCreateFile_close(benchmark::State& state) {
  // Fetched before the loop, so that building the test files on the first call of F() is not
  // timed.
  const char* path = F().src.c_str();
  for (auto _ : state) {
    int64_t h = qvOSCreateFile(path, QV_GENERIC_READ, QV_FILE_SHARE_READ, nullptr, QV_OPEN_EXISTING, 0, -1);
    qvOSCloseFile(h);
  }
}

void BM_open_close(benchmark::State& state) {
  const char* path = F().src.c_str();
  for (auto _ : state) close(open(path, O_RDONLY | O_CLOEXEC));
}

void BM_memory_file_64KiB_writes(benchmark::State& state) {
  std::vector<char> chunk(kMemChunk, 'm');
  for (auto _ : state) {
    // Opened inside the loop, so each iteration pays for growing the file from its creation
    // through 1024 writes of 64 KiB.
    int64_t h = qvOSCreateFile("mem://bench", QV_GENERIC_READ | QV_GENERIC_WRITE, 0, nullptr, QV_CREATE_ALWAYS, 0, -1);
    for (size_t done = 0; done < kMemTotal; done += kMemChunk) {
      uint32_t n;
      qvOSWriteFile(h, chunk.data(), kMemChunk, &n, nullptr);
    }
    qvOSCloseFile(h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMemTotal));
}

void BM_vector_append_64KiB(benchmark::State& state) {
  std::vector<char> chunk(kMemChunk, 'm');
  for (auto _ : state) {
    // Starts empty and without reserve(), so the vector too pays for its reallocations while it
    // grows to 64 MiB.
    std::vector<char> v;
    for (size_t done = 0; done < kMemTotal; done += kMemChunk) v.insert(v.end(), chunk.begin(), chunk.end());
    benchmark::DoNotOptimize(v.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMemTotal));
}

BENCHMARK(BM_qvOSReadFile_1MiB_seq)->MinTime(1.0);
BENCHMARK(BM_pread_1MiB_seq)->MinTime(1.0);
BENCHMARK(BM_qvOSReadFile_4KiB_random)->MinTime(1.0);
BENCHMARK(BM_pread_4KiB_random)->MinTime(1.0);
BENCHMARK(BM_qvOSWriteFile_1MiB)->MinTime(1.0);
BENCHMARK(BM_write_1MiB)->MinTime(1.0);
BENCHMARK(BM_qvOSCreateFile_close)->MinTime(1.0);
BENCHMARK(BM_open_close)->MinTime(1.0);
BENCHMARK(BM_memory_file_64KiB_writes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_vector_append_64KiB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qvbench::PrivateHome home;
  qvbench::AddRatio("BM_qvOSReadFile_1MiB_seq/min_time:1.000", "BM_pread_1MiB_seq/min_time:1.000");
  qvbench::AddRatio("BM_qvOSReadFile_4KiB_random/min_time:1.000", "BM_pread_4KiB_random/min_time:1.000");
  qvbench::AddRatio("BM_qvOSWriteFile_1MiB/min_time:1.000", "BM_write_1MiB/min_time:1.000");
  qvbench::AddRatio("BM_qvOSCreateFile_close/min_time:1.000", "BM_open_close/min_time:1.000");
  // These two are registered without MinTime, so their names carry no suffix.
  qvbench::AddRatio("BM_memory_file_64KiB_writes", "BM_vector_append_64KiB");
  return qvbench::Main(argc, argv);
}
