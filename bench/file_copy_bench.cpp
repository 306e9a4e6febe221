// qvOSCopyFile against std::filesystem::copy_file on a 64 MiB file, and
// qvOSSplitPath against std::filesystem::path's own decomposition.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "qvutil.h"
#include "ratio.h"

namespace {

namespace fs = std::filesystem;
// Times two helpers against their standard library counterparts, in pairs that do the same work.
// Both copy benchmarks share one temporary folder, which F() builds on its first call, ahead of
// the timed loop, and which is removed at program exit. main names the pairs to compare and then
// runs them.
constexpr size_t kSize = 64u << 20;

struct Files {
  std::string dir, src, dst;
  Files() {
    char tmpl[] = "/tmp/qvbenchXXXXXX";
    dir = mkdtemp(tmpl);
    src = dir + "/src.bin";
    dst = dir + "/dst.bin";
    std::ofstream f(src, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
    // Written as 64 blocks of 1 MiB, which gives exactly kSize bytes.
    for (size_t i = 0; i < kSize / block.size(); ++i) f.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  ~Files() { fs::remove_all(dir); }
};

Files& F() {
  static Files f;
  return f;
}

void BM_qvOSCopyFile(benchmark::State& state) {
  Files& f = F();
  for (auto _ : state) {
    unlink(f.dst.c_str());
    if (qvOSCopyFile(f.src.c_str(), f.dst.c_str(), 1) == 0) state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_std_copy_file(benchmark::State& state) {
  Files& f = F();
  for (auto _ : state) {
    // fs::copy_file without options fails when the target exists, so the second iteration needs
    // this unlink. The other copy loop times the same call, which keeps the pair even.
    unlink(f.dst.c_str());
    if (!fs::copy_file(f.src, f.dst)) state.SkipWithError("copy failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

const char kPath[] = "/home/user/projects/media/2024/reel-07/clip.final.mov";

void BM_qvOSSplitPath(benchmark::State& state) {
  char drive[3], dir[4096], name[256], ext[256];
  for (auto _ : state) {
    qvOSSplitPath(kPath, drive, dir, name, ext);
    benchmark::DoNotOptimize(ext);
  }
}

void BM_std_path_split(benchmark::State& state) {
  for (auto _ : state) {
    fs::path p(kPath);
    // For kPath the stem is "clip.final" and the extension ".mov", since the split is at the last
    // dot.
    std::string dir = p.parent_path().string(), name = p.stem().string(), ext = p.extension().string();
    benchmark::DoNotOptimize(ext);
  }
}

BENCHMARK(BM_qvOSCopyFile)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_std_copy_file)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_qvOSSplitPath);
BENCHMARK(BM_std_path_split);

}  // namespace

int main(int argc, char** argv) {
  qvbench::PrivateHome home;
  // MinTime(1.0) appends "/min_time:1.000" to the registered name, so a changed minimum time must
  // be changed here too.
  qvbench::AddRatio("BM_qvOSCopyFile/min_time:1.000", "BM_std_copy_file/min_time:1.000");
  qvbench::AddRatio("BM_qvOSSplitPath", "BM_std_path_split");
  return qvbench::Main(argc, argv);
}
