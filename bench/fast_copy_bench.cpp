// qvOSCopyFileFast of a large file against cp and dd with direct I/O on the
// same disk, and qvOSVerifyFile against cmp.
//
// QVBENCH_FASTCOPY_MIB sets the file size in MiB (default 4096);
// QVBENCH_FASTCOPY_DIR the folder the files go to (default: the current
// one, so run it from a folder on the disk to be measured). Every iteration
// starts with the source's pages evicted from the page cache and the disk
// quiet, so that each contender reads from the disk. cp leaves its copy in
// the page cache unwritten, and dd's direct writes leave the file's new
// extents to a later journal commit; the _fsync peers also wait for the
// copy to be durable, as qvOSCopyFileFast does (it flushes the new file
// before the rename that gives it the destination's name).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qvutil.h"
#include "ratio.h"

extern char** environ;

namespace {

uint64_t SizeBytes() {
  const char* v = std::getenv("QVBENCH_FASTCOPY_MIB");
  const uint64_t mib = v != nullptr && std::atoll(v) > 0 ? static_cast<uint64_t>(std::atoll(v)) : 4096;
  return mib << 20;
}

struct Files {
  std::string dir, src, twin, dst;
  uint64_t size = SizeBytes();
  Files() {
    const char* base = std::getenv("QVBENCH_FASTCOPY_DIR");
    std::string tmpl = std::string(base != nullptr ? base : ".") + "/qvbench-fastcopy-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    dir = tmpl;
    src = dir + "/src.bin";
    twin = dir + "/twin.bin";
    dst = dir + "/dst.bin";
    std::vector<char> block(1 << 20);
    uint32_t x = 12345;
    for (char& c : block) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 23);
    }
    for (const std::string& path : {src, twin}) {
      FILE* f = std::fopen(path.c_str(), "wb");
      if (f == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
      }
      for (uint64_t done = 0; done < size; done += block.size()) {
        block[0] = static_cast<char>(done >> 20);  // no two blocks alike
        std::fwrite(block.data(), 1, block.size(), f);
      }
      std::fclose(f);
    }
    sync();
  }
  ~Files() {
    unlink(src.c_str());
    unlink(twin.c_str());
    unlink(dst.c_str());
    rmdir(dir.c_str());
  }
};

Files& F() {
  static Files f;
  return f;
}

void Evict(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

// Outside the timed region: no copy left, nothing cached, the disk quiet.
void Fresh(benchmark::State& state) {
  state.PauseTiming();
  Files& f = F();
  unlink(f.dst.c_str());
  sync();
  Evict(f.src);
  Evict(f.twin);
  state.ResumeTiming();
}

bool Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Done(benchmark::State& state) { state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * F().size)); }

void BM_qvOSCopyFileFast(benchmark::State& state) {
  Files& f = F();
  for (auto _ : state) {
    Fresh(state);
    if (qvOSCopyFileFast(f.src.c_str(), f.dst.c_str(), static_cast<uint32_t>(state.range(0)), nullptr, nullptr,
                         nullptr) != 0)
      state.SkipWithError("copy failed");
  }
  Done(state);
}

void BM_cp(benchmark::State& state) {
  Files& f = F();
  for (auto _ : state) {
    Fresh(state);
    if (!Run({"cp", f.src, f.dst})) state.SkipWithError("cp failed");
  }
  Done(state);
}

void BM_cp_fsync(benchmark::State& state) {
  Files& f = F();
  for (auto _ : state) {
    Fresh(state);
    if (!Run({"cp", f.src, f.dst})) state.SkipWithError("cp failed");
    int fd = open(f.dst.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) state.SkipWithError("fsync failed");
    if (fd >= 0) close(fd);
  }
  Done(state);
}

void BM_dd_direct(benchmark::State& state) {
  Files& f = F();
  for (auto _ : state) {
    Fresh(state);
    if (!Run({"dd", "if=" + f.src, "of=" + f.dst, "bs=1M", "iflag=direct", "oflag=direct", "status=none"}))
      state.SkipWithError("dd failed");
  }
  Done(state);
}

void BM_dd_direct_fsync(benchmark::State& state) {
  Files& f = F();
  for (auto _ : state) {
    Fresh(state);
    if (!Run(
            {"dd", "if=" + f.src, "of=" + f.dst, "bs=1M", "iflag=direct", "oflag=direct", "conv=fsync", "status=none"}))
      state.SkipWithError("dd failed");
  }
  Done(state);
}

void BM_qvOSVerifyFile(benchmark::State& state) {
  Files& f = F();
  for (auto _ : state) {
    Fresh(state);
    if (qvOSVerifyFile(f.src.c_str(), f.twin.c_str()) != 0) state.SkipWithError("files differ");
  }
  Done(state);
}

void BM_cmp(benchmark::State& state) {
  Files& f = F();
  for (auto _ : state) {
    Fresh(state);
    if (!Run({"cmp", "-s", f.src, f.twin})) state.SkipWithError("files differ");
  }
  Done(state);
}

constexpr int kIterations = 3;

// Chunk values: 0 (the default, 16 MiB), 4 (1 MiB: below a huge page, the
// road of small buffers) and 5 (4 MiB).
BENCHMARK(BM_qvOSCopyFileFast)
    ->Arg(0)
    ->Arg(4)
    ->Arg(5)
    ->Iterations(kIterations)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cp)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cp_fsync)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dd_direct)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dd_direct_fsync)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_qvOSVerifyFile)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cmp)->Iterations(kIterations)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qvbench::PrivateHome home;
  const std::string suffix = "/iterations:" + std::to_string(kIterations) + "/real_time";
  for (const char* ours : {"BM_qvOSCopyFileFast/0", "BM_qvOSCopyFileFast/4", "BM_qvOSCopyFileFast/5"})
    for (const char* peer : {"BM_cp", "BM_cp_fsync", "BM_dd_direct", "BM_dd_direct_fsync"})
      qvbench::AddRatio(std::string(ours) + suffix, std::string(peer) + suffix);
  qvbench::AddRatio("BM_qvOSVerifyFile" + suffix, "BM_cmp" + suffix);
  return qvbench::Main(argc, argv);
}
