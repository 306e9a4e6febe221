// Uncontended critical-section enter/leave against std::mutex, and an
// interlocked increment against std::atomic.
#include <atomic>
#include <mutex>

#include "qvutil.h"
#include "ratio.h"

namespace {

// Each benchmark takes and releases its lock, or bumps its counter, on a single thread with set-up
// outside the loop, so the times show the bare cost of the calls; ClobberMemory stands in for the
// protected work and keeps the compiler from carrying memory values across it.
void BM_qvOSCriticalSection(benchmark::State& state) {
  QV_CRITICAL_SECTION cs;
  qvOSInitializeCriticalSection(&cs);
  for (auto _ : state) {
    qvOSEnterCriticalSection(&cs);
    benchmark::ClobberMemory();
    qvOSLeaveCriticalSection(&cs);
  }
  qvOSDeleteCriticalSection(&cs);
}

void BM_std_mutex(benchmark::State& state) {
  std::mutex m;
  for (auto _ : state) {
    m.lock();
    benchmark::ClobberMemory();
    m.unlock();
  }
}

void BM_std_recursive_mutex(benchmark::State& state) {
  std::recursive_mutex m;
  for (auto _ : state) {
    m.lock();
    benchmark::ClobberMemory();
    m.unlock();
  }
}

// DoNotOptimize uses the returned value, so both increment benchmarks have to produce the new
// count as well as store it.
void BM_qvOSInterlockedIncrement(benchmark::State& state) {
  volatile uint32_t v = 0;
  for (auto _ : state) benchmark::DoNotOptimize(qvOSInterlockedIncrement(&v));
}

void BM_std_atomic_increment(benchmark::State& state) {
  std::atomic<uint32_t> v{0};
  for (auto _ : state) benchmark::DoNotOptimize(++v);
}

BENCHMARK(BM_qvOSCriticalSection);
BENCHMARK(BM_std_mutex);
BENCHMARK(BM_std_recursive_mutex);
BENCHMARK(BM_qvOSInterlockedIncrement);
BENCHMARK(BM_std_atomic_increment);

}  // namespace

int main(int argc, char** argv) {
  // The registrations set no options, so the plain function names are the full names PrintRatios
  // looks up.
  qvbench::AddRatio("BM_qvOSCriticalSection", "BM_std_mutex");
  qvbench::AddRatio("BM_qvOSCriticalSection", "BM_std_recursive_mutex");
  qvbench::AddRatio("BM_qvOSInterlockedIncrement", "BM_std_atomic_increment");
  return qvbench::Main(argc, argv);
}
