// The monotonic clocks against std::chrono::steady_clock::now().
#include <chrono>

#include "qvutil.h"
#include "ratio.h"

namespace {

// Each benchmark makes one clock call per iteration and hands the result to DoNotOptimize, so that
// the compiler cannot drop it; main then sets both library clocks against steady_clock as the
// common baseline.
void BM_qvOSGetMs(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qvOSGetMs());
}

void BM_qvOSGetMicro(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qvOSGetMicro());
}

void BM_steady_clock_now(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(std::chrono::steady_clock::now());
}

BENCHMARK(BM_qvOSGetMs);
BENCHMARK(BM_qvOSGetMicro);
BENCHMARK(BM_steady_clock_now);

}  // namespace

int main(int argc, char** argv) {
  qvbench::AddRatio("BM_qvOSGetMs", "BM_steady_clock_now");
  qvbench::AddRatio("BM_qvOSGetMicro", "BM_steady_clock_now");
  return qvbench::Main(argc, argv);
}
