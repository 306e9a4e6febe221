// ErrOut of a short formatted message (error list on, no log file) against
// formatting with snprintf and writing with fwrite to /dev/null, on one
// thread and on eight threads at once.
#include <cstdio>

#include "qvutil.h"
#include "ratio.h"

namespace {

std::FILE* DevNull() {
  static std::FILE* f = std::fopen("/dev/null", "w");
  return f;
}

void BM_ErrOut(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) ErrOut("ERROR(qvFile): %s (%d)\n", "qvOSReadFile failed", i++);
  state.SetItemsProcessed(state.iterations());
}

void BM_snprintf_fwrite(benchmark::State& state) {
  std::FILE* f = DevNull();
  int i = 0;
  for (auto _ : state) {
    char buffer[256];
    int n = std::snprintf(buffer, sizeof buffer, "ERROR(qvFile): %s (%d)\n", "qvOSReadFile failed", i++);
    std::fwrite(buffer, 1, static_cast<size_t>(n), f);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ErrOut)->Threads(1)->UseRealTime();
BENCHMARK(BM_snprintf_fwrite)->Threads(1)->UseRealTime();
BENCHMARK(BM_ErrOut)->Threads(8)->UseRealTime();
BENCHMARK(BM_snprintf_fwrite)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qvbench::PrivateHome home;  // default settings: list on, no log file
  qvbench::AddRatio("BM_ErrOut/real_time/threads:1", "BM_snprintf_fwrite/real_time/threads:1");
  qvbench::AddRatio("BM_ErrOut/real_time/threads:8", "BM_snprintf_fwrite/real_time/threads:8");
  return qvbench::Main(argc, argv);
}
