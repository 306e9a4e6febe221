// Listing a folder of 100,000 files (name and size of each) through
// qvOSFindFirstFile / qvOSFindNextFile against
// `find DIR -maxdepth 1 -printf '%s %f\n'` on the same folder (hot cache).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "qvutil.h"
#include "ratio.h"

namespace {

// Compares a full directory listing through the find handle with the find tool on one shared
// folder. F() creates the folder on its first call, outside the timed loops, and removes it at
// exit. Each iteration walks the whole folder anew, and a wrong number of names marks the run as
// failed.
constexpr int kEntries = 100000;

struct Folder {
  std::string path;
  Folder() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/qvbench-find-XXXXXX";
    path = mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
    for (int i = 0; i < kEntries; ++i) {
      char name[64];
      // 7919 shares no factor with 100000, so the numbers are all distinct but created out of
      // order: i = 13 gives 102947 % 100000, hence "clip_002947_take.mov".
      std::snprintf(name, sizeof name, "/clip_%06d_%s.mov", (i * 7919) % kEntries, i % 3 == 0 ? "Take" : "take");
      const int fd = open((path + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd >= 0) {
        // One file in ten gets 8 bytes and the rest stay empty, so sizes differ.
        if (i % 10 == 0 && write(fd, name, 8) != 8) std::perror("write");
        close(fd);
      }
    }
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

Folder& F() {
  static Folder f;
  return f;
}

void BM_qvOSFindFiles(benchmark::State& state) {
  const std::string pattern = F().path + "/*";
  for (auto _ : state) {
    FindFileData d;
    uint64_t total = 0;
    size_t names = 0;
    const int64_t h = qvOSFindFirstFile(pattern.c_str(), &d);
    if (h == -1) {
      state.SkipWithError("find failed");
      break;
    }
    do {
      // Widened to 64 bits before the shift, since shifting a 32-bit value by 32 is undefined.
      total += (uint64_t{d.nFileSizeHigh} << 32) | d.nFileSizeLow;
      names += d.cFileName[0] != '\0';
    } while (qvOSFindNextFile(h, &d) != 0);
    qvOSFindClose(h);
    // The extra two are the "." and ".." entries.
    if (names != kEntries + 2) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_find_printf(benchmark::State& state) {
  // The doubled backslash leaves \n for find itself to expand.
  const std::string cmd = "find '" + F().path + "' -maxdepth 1 -printf '%s %f\\n' > /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("find failed");
  state.SetItemsProcessed(state.iterations() * kEntries);
}

BENCHMARK(BM_qvOSFindFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_find_printf)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  qvbench::PrivateHome home;
  qvbench::AddRatio("BM_qvOSFindFiles/min_time:2.000", "BM_find_printf/min_time:2.000");
  return qvbench::Main(argc, argv);
}
