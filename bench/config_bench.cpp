// qvCFGValueDword get on a process-wide configuration of 2,000 values (25
// keys of 80 values, like the default set), against a plain
// std::unordered_map lookup under a mutex; one thread and eight.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "qvutil.h"
#include "ratio.h"

namespace {

// Fill stores the same 2,000 numbers in the process configuration and in g_map, and the two
// benchmarks then look them up in the same order, from one thread or eight. After Fill nothing
// here writes to either store, so a missing value is an error.
constexpr int kKeys = 25;
constexpr int kValuesPerKey = 80;

struct Names {
  std::vector<std::string> keys, values;
  Names() {
    for (int k = 0; k < kKeys; k++) keys.push_back("HBX\\Bench\\Key" + std::to_string(k));
    for (int v = 0; v < kValuesPerKey; v++) values.push_back("Value" + std::to_string(v));
  }
};

const Names& N() {
  static Names n;
  return n;
}

std::mutex g_map_mutex;
std::unordered_map<std::string, uint32_t> g_map;

void Fill() {
  for (int k = 0; k < kKeys; k++)
    for (int v = 0; v < kValuesPerKey; v++) {
      // With v below 80 the numbers never collide: key 3, value 5 holds 3005.
      uint32_t value = static_cast<uint32_t>(k * 1000 + v);
      qvCFGValueDword(QVCFG_PROCESS, N().keys[k].c_str(), N().values[v].c_str(), &value, 1);
      g_map[N().keys[k] + "\\" + N().values[v]] = value;
    }
}

void BM_qvCFGValueDword(benchmark::State& state) {
  // Spreads the threads over the table: thread 0 starts at key 0, value 0 and thread 1 at key 19,
  // value 76.
  uint32_t i = static_cast<uint32_t>(state.thread_index()) * 7919u;
  for (auto _ : state) {
    // The key changes fastest, so 2,000 steps in a row visit each pair once; i = 27 gives key 2,
    // value 1.
    const int k = static_cast<int>(i % kKeys), v = static_cast<int>((i / kKeys) % kValuesPerKey);
    uint32_t value = 0;
    if (qvCFGValueDword(QVCFG_PROCESS, N().keys[k].c_str(), N().values[v].c_str(), &value, 0) != 0)
      state.SkipWithError("missing value");
    benchmark::DoNotOptimize(value);
    i++;
  }
}

void BM_unordered_map_mutex(benchmark::State& state) {
  uint32_t i = static_cast<uint32_t>(state.thread_index()) * 7919u;
  for (auto _ : state) {
    const int k = static_cast<int>(i % kKeys), v = static_cast<int>((i / kKeys) % kValuesPerKey);
    // The lookup gets the same two strings the store gets and joins them.
    std::string path = N().keys[k];
    path += '\\';
    path += N().values[v];
    uint32_t value = 0;
    {
      // Only the lookup and the copy of the value are under the lock; the path is joined before
      // it.
      std::lock_guard<std::mutex> lock(g_map_mutex);
      auto it = g_map.find(path);
      if (it == g_map.end())
        state.SkipWithError("missing value");
      else
        value = it->second;
    }
    benchmark::DoNotOptimize(value);
    i++;
  }
}

BENCHMARK(BM_qvCFGValueDword)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_unordered_map_mutex)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/qvcfg-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  // The environment is redirected before the first configuration call and before benchmark threads
  // exist, as setenv is not safe beside threads reading the environment.
  setenv("HOME", tmpl, 1);
  setenv("XDG_CONFIG_HOME", (std::string(tmpl) + "/xdg").c_str(), 1);
  setenv("TMPDIR", tmpl, 1);
  Fill();
  qvbench::AddRatio("BM_qvCFGValueDword/real_time/threads:1", "BM_unordered_map_mutex/real_time/threads:1");
  qvbench::AddRatio("BM_qvCFGValueDword/real_time/threads:8", "BM_unordered_map_mutex/real_time/threads:8");
  const int rc = qvbench::Main(argc, argv);
  // The configuration is closed while its temporary folder still exists. The removal then reports
  // failure through ec instead of throwing, so rc is still returned.
  qvCFGClose(QVCFG_PROCESS, 0);
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return rc;
}
