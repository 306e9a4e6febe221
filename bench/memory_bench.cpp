// Fast memory operations against glibc, and the threaded copy against one
// memcpy and against the machine's all-core copy bandwidth.
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "qvutil.h"
#include "ratio.h"
#include "runtime/memory_ops.h"

namespace {

// Compares the library's copy and zero routines with memcpy and memset over a range of block
// sizes, and its threaded copy with one thread and with all cores. Both sides of a comparison work
// on the same buffer pair, which For() creates once for each size, with pages already touched.
// Register() must run before qvbench::Main, as it adds the benchmarks and the ratios from the same
// size tables so that their names agree.
struct Buffers {
  unsigned char* src;
  unsigned char* dst;
  size_t size;
  explicit Buffers(size_t n) : size(n) {
    // aligned_alloc wants a size that is a multiple of the alignment. The sizes used here all are,
    // and a new one must be a multiple of 64 as well.
    src = static_cast<unsigned char*>(std::aligned_alloc(64, n));
    dst = static_cast<unsigned char*>(std::aligned_alloc(64, n));
    std::memset(src, 0x5A, n);
    std::memset(dst, 0, n);  // fault the pages in before timing
  }
  ~Buffers() {
    std::free(src);
    std::free(dst);
  }
};

// Holds pointers rather than objects, so a returned reference stays valid when the vector grows.
// The pairs are kept until exit, and the 512 MiB size alone takes 1 GiB.
Buffers& For(size_t n) {
  static std::vector<Buffers*> all;
  for (Buffers* b : all)
    if (b->size == n) return *b;
  all.push_back(new Buffers(n));
  return *all.back();
}

// A copied byte counts once, not once for the read and again for the write.
void Bytes(benchmark::State& s, size_t n) { s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * n)); }

void BM_CopyMemoryFast(benchmark::State& s) {
  auto& b = For(static_cast<size_t>(s.range(0)));
  for (auto _ : s) {
    // The length parameter is 32 bits wide. The largest size registered is 512 MiB, which fits.
    CopyMemoryFast(b.dst, b.src, static_cast<uint32_t>(b.size));
    // Makes the compiler treat the written memory as observed, so it cannot drop a copy whose
    // result is never read.
    benchmark::ClobberMemory();
  }
  Bytes(s, b.size);
}

void BM_memcpy(benchmark::State& s) {
  auto& b = For(static_cast<size_t>(s.range(0)));
  for (auto _ : s) {
    std::memcpy(b.dst, b.src, b.size);
    benchmark::ClobberMemory();
  }
  Bytes(s, b.size);
}

void BM_ZeroMemoryFast(benchmark::State& s) {
  auto& b = For(static_cast<size_t>(s.range(0)));
  for (auto _ : s) {
    ZeroMemoryFast(b.dst, static_cast<uint32_t>(b.size));
    benchmark::ClobberMemory();
  }
  Bytes(s, b.size);
}

void BM_memset(benchmark::State& s) {
  auto& b = For(static_cast<size_t>(s.range(0)));
  for (auto _ : s) {
    std::memset(b.dst, 0, b.size);
    benchmark::ClobberMemory();
  }
  Bytes(s, b.size);
}

void BM_qvOSCopyMemoryThreaded(benchmark::State& s) {
  auto& b = For(static_cast<size_t>(s.range(0)));
  for (auto _ : s) {
    qvOSCopyMemoryThreaded(b.dst, b.src, static_cast<uint32_t>(b.size), static_cast<uint32_t>(b.size), 1);
    benchmark::ClobberMemory();
  }
  Bytes(s, b.size);
}

// The threaded copy with a forced worker count (to place the 1-vs-16 switch).
void BM_ThreadedWorkers(benchmark::State& s) {
  auto& b = For(static_cast<size_t>(s.range(0)));
  const auto workers = static_cast<uint32_t>(s.range(1));
  for (auto _ : s) {
    void* block =
        qv_mem::StartThreadedCopy(b.dst, b.src, static_cast<uint32_t>(b.size), static_cast<uint32_t>(b.size), workers);
    // Completing inside the loop puts both the start and the end of the copy into the measured
    // time.
    qvOSCopyMemoryThreadedComplete(block);
    benchmark::ClobberMemory();
  }
  Bytes(s, b.size);
}

// The machine's copy bandwidth: one memcpy slice per hardware thread. The
// threads start in each iteration, as the threaded copy starts its workers
// on each call.
void BM_AllCoreMemcpy(benchmark::State& s) {
  auto& b = For(static_cast<size_t>(s.range(0)));
  const unsigned n = std::thread::hardware_concurrency();
  // 16 MiB on 16 hardware threads gives slices of 1 MiB.
  const size_t slice = b.size / n;
  for (auto _ : s) {
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < n; i++)
      threads.emplace_back([&, i] { std::memcpy(b.dst + i * slice, b.src + i * slice, slice); });
    // Joined before the vector goes out of scope, because destroying a joinable std::thread
    // terminates the program.
    for (auto& t : threads) t.join();
    benchmark::ClobberMemory();
  }
  Bytes(s, b.size);
}

const int64_t kSingleSizes[] = {4 << 10, 64 << 10, 1 << 20, 16 << 20, 256 << 20};
const int64_t kThreadedSizes[] = {16 << 20, 64 << 20, 512 << 20};

// "/<n>", built by appending (GCC 12 warns falsely on "/" + std::string).
std::string Suffix(int64_t n) {
  std::string s(1, '/');
  s += std::to_string(n);
  return s;
}

// UseRealTime matters for the threaded copies, whose work the main thread's CPU time would miss.
// It also adds "/real_time" to the name, so a ratio refers to "BM_CopyMemoryFast/4096/real_time".
void Register() {
  for (int64_t n : kSingleSizes) {
    benchmark::RegisterBenchmark("BM_CopyMemoryFast", BM_CopyMemoryFast)->Arg(n)->UseRealTime();
    benchmark::RegisterBenchmark("BM_memcpy", BM_memcpy)->Arg(n)->UseRealTime();
    benchmark::RegisterBenchmark("BM_ZeroMemoryFast", BM_ZeroMemoryFast)->Arg(n)->UseRealTime();
    benchmark::RegisterBenchmark("BM_memset", BM_memset)->Arg(n)->UseRealTime();
    const std::string a = Suffix(n) + "/real_time";
    qvbench::AddRatio("BM_CopyMemoryFast" + a, "BM_memcpy" + a);
    qvbench::AddRatio("BM_ZeroMemoryFast" + a, "BM_memset" + a);
  }
  for (int64_t n : kThreadedSizes) {
    benchmark::RegisterBenchmark("BM_qvOSCopyMemoryThreaded", BM_qvOSCopyMemoryThreaded)->Arg(n)->UseRealTime();
    benchmark::RegisterBenchmark("BM_AllCoreMemcpy", BM_AllCoreMemcpy)->Arg(n)->UseRealTime();
    const std::string a = Suffix(n) + "/real_time";
    qvbench::AddRatio("BM_qvOSCopyMemoryThreaded" + a, "BM_memcpy" + a);
    qvbench::AddRatio("BM_qvOSCopyMemoryThreaded" + a, "BM_AllCoreMemcpy" + a);
  }
  // The threaded ratios above also need memcpy results at 64 and 512 MiB. 16 MiB is left out
  // because kSingleSizes already registers it.
  for (int64_t n : {int64_t{64} << 20, int64_t{512} << 20})
    benchmark::RegisterBenchmark("BM_memcpy", BM_memcpy)->Arg(n)->UseRealTime();
  for (int64_t n : {1 << 20, 2 << 20, 4 << 20, 0x8B4000, 16 << 20}) {
    for (int w : {1, 4, 8, 16})
      benchmark::RegisterBenchmark("BM_ThreadedWorkers", BM_ThreadedWorkers)->Args({n, w})->UseRealTime();
    // Two arguments make two suffixes, so "BM_ThreadedWorkers/1048576/4/real_time" is set against
    // "BM_ThreadedWorkers/1048576/1/real_time". One worker is the base, hence the inner list
    // starts at 4.
    const std::string a = Suffix(n);
    for (int w : {4, 8, 16})
      qvbench::AddRatio("BM_ThreadedWorkers" + a + Suffix(w) + "/real_time", "BM_ThreadedWorkers" + a + "/1/real_time");
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  return qvbench::Main(argc, argv);
}
