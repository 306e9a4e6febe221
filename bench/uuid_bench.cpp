// qvOSMakeGUID against libuuid's uuid_generate_time (calls per second), and
// the FourCC class-word lookup that hosts may run once per frame.
#include <uuid/uuid.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qvutil.h"
#include "ratio.h"

namespace {

// Times GUID creation against libuuid, on one thread and on four, and two code lookups that have
// no peer and so appear only with their own times. Each thread fills its own GUID, so whatever the
// threads contend for lies inside the libraries. The lookups step in a fixed order through the 16
// codes that Codes() returns, so that no single code decides the result.
void BM_qvOSMakeGUID(benchmark::State& state) {
  GUID g;
  for (auto _ : state) {
    qvOSMakeGUID(&g);
    benchmark::DoNotOptimize(g);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_libuuid_generate_time(benchmark::State& state) {
  uuid_t u;
  for (auto _ : state) {
    uuid_generate_time(u);
    benchmark::DoNotOptimize(u);
  }
  state.SetItemsProcessed(state.iterations());
}

// A mix of the codes hosts pass: known video codes of several classes, audio
// tags, host-private values and unknown codes.
std::vector<uint32_t> Codes() {
  std::vector<uint32_t> c = {0x55595659u /*UYVY*/,
                             0x61766331u /*avc1*/,
                             0x64766370u /*dvcp*/,
                             0x4D4A5047u /*MJPG*/,
                             0x61703468u /*ap4h*/,
                             0x76323130u /*v210*/,
                             0x0001u,
                             0x0055u,
                             0x8800001Eu,
                             0x8800002Au,
                             0x746D6364u /*tmcd*/,
                             0x68766331u /*hvc1*/};
  std::mt19937 rng(3);
  // The cleared top bit keeps the random codes below 0x80000000, apart from the two 0x88 values
  // above. The fixed seed yields the same four each time, so both lookups see the same list.
  for (int i = 0; i < 4; i++) c.push_back(static_cast<uint32_t>(rng()) & 0x7FFFFFFFu);
  return c;
}

void BM_fccGetInfoVideo(benchmark::State& state) {
  const std::vector<uint32_t> codes = Codes();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fccGetInfoVideo(codes[i], nullptr, nullptr, nullptr));
    // Wraps from index 15 to 0; the modulo is part of the measured time in both lookups.
    i = (i + 1) % codes.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_fccGetInfo(benchmark::State& state) {
  const std::vector<uint32_t> codes = Codes();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fccGetInfo(codes[i], nullptr, nullptr, nullptr, 0xC000000u));
    i = (i + 1) % codes.size();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_qvOSMakeGUID)->MinTime(1.0);
BENCHMARK(BM_libuuid_generate_time)->MinTime(1.0);
// Threads(4) runs the loop in four threads at once and adds /threads:4 after /min_time:1.000, the
// order main's names follow.
BENCHMARK(BM_qvOSMakeGUID)->MinTime(1.0)->Threads(4);
BENCHMARK(BM_libuuid_generate_time)->MinTime(1.0)->Threads(4);
BENCHMARK(BM_fccGetInfoVideo)->MinTime(0.5);
BENCHMARK(BM_fccGetInfo)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  qvbench::AddRatio("BM_qvOSMakeGUID/min_time:1.000", "BM_libuuid_generate_time/min_time:1.000");
  qvbench::AddRatio("BM_qvOSMakeGUID/min_time:1.000/threads:4", "BM_libuuid_generate_time/min_time:1.000/threads:4");
  return qvbench::Main(argc, argv);
}
