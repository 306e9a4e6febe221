// qvOSUncompress against zlib's own uncompress on 64 MiB of mixed data.
#include <zlib.h>

#include <random>
#include <vector>

#include "qvutil.h"
#include "ratio.h"

namespace {

// Both benchmarks unpack the same zlib stream into the same output buffer, so only the decoder
// differs. D() builds the data on first use, before the timed loop starts.
constexpr size_t kSize = 64u << 20;

struct Data {
  std::vector<unsigned char> plain, packed, out;
  Data() : plain(kSize), out(kSize) {
    std::mt19937 rng(1);
    for (size_t i = 0; i < kSize; i++) {
      // The content changes every 8 KiB and repeats its pattern every 32 KiB: noise, text, a slow
      // ramp, zeros. Byte 16384 opens the first ramp, where each value lasts 64 bytes, so a block
      // runs from 0 to 127.
      switch ((i / 8192) % 4) {
        case 0:
          plain[i] = static_cast<unsigned char>(rng());
          break;
        case 1:
          plain[i] = static_cast<unsigned char>("frame header payload "[i % 21]);
          break;
        case 2:
          plain[i] = static_cast<unsigned char>(i >> 6);
          break;
        default:
          plain[i] = 0;
          break;
      }
    }
    // compressBound gives the worst-case size, which compress2 needs as room; n then comes back as
    // the real length.
    packed.resize(compressBound(kSize));
    uLongf n = packed.size();
    compress2(packed.data(), &n, plain.data(), kSize, Z_DEFAULT_COMPRESSION);
    packed.resize(n);
  }
};

Data& D() {
  static Data d;
  return d;
}

void BM_qvOSUncompress(benchmark::State& state) {
  Data& d = D();
  for (auto _ : state) {
    int64_t n = qvOSUncompress(d.packed.data(), d.packed.size(), d.out.data(), d.out.size());
    if (n != static_cast<int64_t>(kSize)) state.SkipWithError("wrong length");
    benchmark::DoNotOptimize(d.out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_zlib_uncompress(benchmark::State& state) {
  Data& d = D();
  for (auto _ : state) {
    // uncompress takes the capacity in n and overwrites it with the length produced, so it is set
    // anew each time.
    uLongf n = d.out.size();
    if (uncompress(d.out.data(), &n, d.packed.data(), d.packed.size()) != Z_OK) state.SkipWithError("zlib failed");
    benchmark::DoNotOptimize(d.out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

BENCHMARK(BM_qvOSUncompress)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_zlib_uncompress)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  qvbench::AddRatio("BM_qvOSUncompress/min_time:1.000", "BM_zlib_uncompress/min_time:1.000");
  return qvbench::Main(argc, argv);
}
