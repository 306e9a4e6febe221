// Reading a 200-segment HLS playlist through the virtual file (open, read
// to the end in 1 MiB calls, close) against `cat` of its segments read
// from a pipe, on the same (hot) files.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qvutil.h"
#include "ratio.h"

namespace {

// Reads one generated playlist from start to end through the playlist handle, and the same
// segments through a cat pipe. A shared fixture writes the segments, the playlist and the matching
// cat command, so both sides deliver the same bytes in the same order. Each iteration opens,
// drains and closes its source, then checks the total of 200 * 188000 = 37600000 bytes.
constexpr int kSegments = 200;
constexpr size_t kSegmentSize = 188 * 1000;  // transport-stream packets
constexpr size_t kChunk = 1u << 20;

struct Playlist {
  std::string dir, path, cat_command;
  Playlist() {
    char tmpl[] = "/tmp/qvbench-hlsXXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/index.m3u8";
    std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    cat_command = "cat";
    std::vector<char> data(kSegmentSize);
    for (int i = 0; i < kSegments; ++i) {
      const std::string name = "seg" + std::to_string(i) + ".ts";
      // The segment number shifts the pattern, so neighbouring segments have different contents.
      for (size_t j = 0; j < data.size(); ++j) data[j] = static_cast<char>(i + j * 7);
      int fd = open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) std::abort();
      close(fd);
      // The playlist lists bare names, relative to its own folder, while the cat command needs
      // full paths. Both grow in the same loop, which keeps their order equal.
      text += "#EXTINF:2.0,\n" + name + "\n";
      cat_command += " '" + dir + "/" + name + "'";
    }
    text += "#EXT-X-ENDLIST\n";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  ~Playlist() { std::filesystem::remove_all(dir); }
};

Playlist& P() {
  static Playlist p;
  return p;
}

void BM_qvOSReadM3U8_200_segments(benchmark::State& state) {
  std::vector<char> buf(kChunk);
  for (auto _ : state) {
    int64_t h = qvOSOpenM3U8(P().path.c_str());
    if (h == -1) {
      state.SkipWithError("open failed");
      return;
    }
    uint64_t total = 0;
    uint32_t n = 0;
    while (qvOSReadM3U8(h, buf.data(), kChunk, &n) == 1 && n > 0) total += n;
    qvOSCloseM3U8(h);
    // The read loop ends alike on an error and at the end of the data, so the total is what tells
    // them apart.
    if (total != kSegments * kSegmentSize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSegments * kSegmentSize));
}

void BM_cat_200_segments(benchmark::State& state) {
  std::vector<char> buf(kChunk);
  for (auto _ : state) {
    // Starting the shell and cat is part of the measured time.
    FILE* f = popen(P().cat_command.c_str(), "r");
    uint64_t total = 0;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) total += n;
    pclose(f);
    if (total != kSegments * kSegmentSize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSegments * kSegmentSize));
}

BENCHMARK(BM_qvOSReadM3U8_200_segments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cat_200_segments)->Unit(benchmark::kMillisecond);

// The initializer runs before main, so the ratio is registered by the time qvbench::Main starts.
// The value itself serves just to make the lambda run.
const bool kRatios = [] {
  qvbench::AddRatio("BM_qvOSReadM3U8_200_segments", "BM_cat_200_segments");
  return true;
}();

}  // namespace

int main(int argc, char** argv) {
  qvbench::PrivateHome home;
  return qvbench::Main(argc, argv);
}
