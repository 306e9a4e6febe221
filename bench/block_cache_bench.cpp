// Random 4 KiB reads over a range the block cache already holds, against
// memcpy from one flat buffer of the same bytes: the cost of finding the
// block and keeping the read-ahead and eviction books on a hit.
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "cloud/block_cache.h"
#include "ratio.h"

namespace {

using namespace qv_cloud;

constexpr uint64_t kObjectSize = 28 * kCacheBlockSize;  // stays below the eviction mark
constexpr uint32_t kReadSize = 4096;
constexpr size_t kPositions = 4096;

const std::vector<uint8_t>& Object() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(kObjectSize);
    std::mt19937 rng(1);
    for (auto& c : b) c = static_cast<uint8_t>(rng());
    return b;
  }();
  return bytes;
}

const std::vector<uint64_t>& Positions() {
  static const std::vector<uint64_t> positions = [] {
    std::vector<uint64_t> p(kPositions);
    std::mt19937_64 rng(2);
    for (auto& x : p) x = rng() % (kObjectSize / kReadSize) * kReadSize;
    return p;
  }();
  return positions;
}

// Answers every range at once from memory.
class MemoryFetcher : public BlockFetcher {
 public:
  void Submit(std::shared_ptr<CacheBlock> block) override {
    block->SetResponse(FetchResponse::Partial(block->start()));
    block->Append(Object().data() + block->start(), block->length());
    block->Complete(true);
  }
};

void BM_CacheRandom4K(benchmark::State& state) {
  MemoryFetcher fetcher;
  BlockCache cache(fetcher, "http://bench/object.bin");
  CacheCursor cursor{0, 0, kObjectSize};
  std::vector<uint8_t> buf(kReadSize);
  uint32_t got = 0;
  while (cursor.position < kObjectSize)
    if (!cache.Read(cursor, buf.data(), kReadSize, &got)) {
      state.SkipWithError("warming read failed");
      return;
    }
  size_t i = 0;
  for (auto _ : state) {
    cursor.position = Positions()[i++ % kPositions];
    if (!cache.Read(cursor, buf.data(), kReadSize, &got)) state.SkipWithError("cached read failed");
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  if (cache.block_count() != kObjectSize / kCacheBlockSize) state.SkipWithError("the range was not cached whole");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kReadSize);
}
BENCHMARK(BM_CacheRandom4K);

void BM_MemcpyRandom4K(benchmark::State& state) {
  const uint8_t* src = Object().data();
  std::vector<uint8_t> buf(kReadSize);
  // The length as the cache sees it, known only at run time: a constant
  // would let the compiler inline a copy that no reader of variable
  // lengths gets, and the ratio would weigh the copy's form, not the cache.
  volatile uint32_t opaque_length = kReadSize;
  const size_t length = opaque_length;
  size_t i = 0;
  for (auto _ : state) {
    std::memcpy(buf.data(), src + Positions()[i++ % kPositions], length);
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kReadSize);
}
BENCHMARK(BM_MemcpyRandom4K);

}  // namespace

int main(int argc, char** argv) {
  qvbench::PrivateHome home;
  qvbench::AddRatio("BM_CacheRandom4K", "BM_MemcpyRandom4K");
  return qvbench::Main(argc, argv);
}
