// Writing AXF archives against tar -cf and cp of the same files on the same
// disk (a folder under $TMPDIR or /tmp, removed at the end).
//   small: 10,000 files of 3 KB in 100 folders
//   large: 8 files of 32 MiB; 8 files of 256 MiB (2 GiB) when
//          QVUTIL_BENCH_AXF_LARGE=1
// Reading: axf_open + axf_list of the large archive against
// `cat archive > /dev/null` (hot cache), and of the small one against
// `tar -tf` of a tar of the same files.
// Besides the RATIO lines it prints the archive sizes against tar's.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qvutil.h"
#include "ratio.h"

namespace {

// Builds two trees of generated files under one temporary folder, times packing each with the
// archive writer, tar and cp, then times listing the finished archives against cat and tar.
// SetUpData has to run before the benchmarks, because g_root and the two trees are the shared
// state from which later steps build their paths. The archives for the reading runs are made by
// MakeArchives on first need. After the benchmarks, main prints the archive sizes and removes the
// folder.
struct Tree {
  std::string dir;
  std::vector<std::pair<std::string, std::string>> files;  // source, archive path
};

std::string g_root;
Tree g_small, g_large;
std::string g_small_axf, g_large_axf, g_small_tar;

void Run(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
}

void WriteFile(const std::string& path, size_t size, unsigned seed) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::vector<unsigned char> buf(1 << 20);
  // The multiplier is odd, so different seeds always give different starting states. The bytes are
  // taken from the top of x because the low bits of such a generator repeat after very short
  // cycles.
  uint32_t x = seed * 2654435761u + 7;
  for (auto& b : buf) {
    x = x * 1103515245u + 12345u;
    b = static_cast<unsigned char>(x >> 24);
  }
  // The same 1 MiB buffer is written again and again with only its first byte changed: a 32 MiB
  // file takes 32 rounds with first bytes 0 to 31, while a 3000-byte file takes one short write.
  for (size_t done = 0; done < size;) {
    size_t n = std::min(buf.size(), size - done);
    buf[0] = static_cast<unsigned char>(done >> 20);  // no two pieces alike
    std::fwrite(buf.data(), 1, n, f);
    done += n;
  }
  std::fclose(f);
}

// Walks a folder the way a host would before handing files to the writer.
void Walk(const std::string& dir, const std::string& rel, std::vector<std::pair<std::string, std::string>>* out) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    // The archive path grows in step with the disk path. As the walk starts with an empty rel,
    // each archive path begins with a slash: small/d3/f7.bin becomes /d3/f7.bin.
    std::string p = dir + "/" + e->d_name, r = rel + "/" + e->d_name;
    struct stat st;
    if (stat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      Walk(p, r, out);
    else
      out->emplace_back(p, r);
  }
  closedir(d);
}

// The folder walk happens in here, so its cost is part of the timed write, just as tar and cp have
// to find the files themselves. Once the writer is open, it ends in exactly one of abort or close,
// and a failed close counts as a failed archive.
bool WriteArchive(const std::string& dir, const std::string& out) {
  std::vector<std::pair<std::string, std::string>> files;
  Walk(dir, "", &files);
  AxfWriter* w = axf_writer_open(out.c_str());
  if (!w) return false;
  for (const auto& [src, rel] : files)
    if (axf_writer_add_file_path(w, src.c_str(), rel.c_str(), nullptr) != 0) {
      axf_writer_abort(w);
      return false;
    }
  return axf_writer_close(w) == 0;
}

int64_t FileSize(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

void SetUpData() {
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvaxf_bench.XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs the string's own writable buffer,
  // and g_root may be set only afterwards.
  if (!mkdtemp(templ.data())) std::abort();
  g_root = templ;
  g_small.dir = g_root + "/small";
  g_large.dir = g_root + "/large";
  Run("mkdir -p '" + g_small.dir + "' '" + g_large.dir + "'");
  for (int d = 0; d < 100; d++) {
    std::string sub = g_small.dir + "/d" + std::to_string(d);
    mkdir(sub.c_str(), 0777);
    for (int i = 0; i < 100; i++) WriteFile(sub + "/f" + std::to_string(i) + ".bin", 3000, d * 100 + i);
  }
  const char* big = getenv("QVUTIL_BENCH_AXF_LARGE");
  // Unset, empty or exactly "0" selects 32 MiB per file; any other value, even "no", selects 256
  // MiB.
  size_t each = big && *big && std::strcmp(big, "0") ? (256u << 20) : (32u << 20);
  for (int i = 0; i < 8; i++) WriteFile(g_large.dir + "/clip" + std::to_string(i) + ".mxf", each, 1000 + i);
  // Flushes the new files to disk now, so that their write-back does not fall into the first timed
  // runs.
  Run("sync");
}

// The archives the reading benchmarks open, made once when the first of
// them runs (so that they do not crowd the page cache while writing runs).
void MakeArchives() {
  // The name doubles as the "already made" flag: it is empty until the first reading benchmark
  // arrives here.
  if (!g_small_axf.empty()) return;
  g_small_axf = g_root + "/small.axf";
  g_large_axf = g_root + "/large.axf";
  g_small_tar = g_root + "/small.tar";
  WriteArchive(g_small.dir, g_small_axf);
  WriteArchive(g_large.dir, g_large_axf);
  Run("tar -cf '" + g_small_tar + "' -C '" + g_small.dir + "' .");
}

void Clean(const std::string& p) { Run("rm -rf '" + p + "'"); }

void BM_axf_write(benchmark::State& state, Tree* t) {
  std::string out = g_root + "/out.axf";
  for (auto _ : state) {
    if (!WriteArchive(t->dir, out)) state.SkipWithError("writer failed");
    state.PauseTiming();
    // Removed with the clock stopped, so that each iteration creates a new file and deletion costs
    // nothing in the result.
    Clean(out);
    state.ResumeTiming();
  }
}

void BM_tar_cf(benchmark::State& state, Tree* t) {
  std::string out = g_root + "/out.tar";
  for (auto _ : state) {
    // The time includes starting a shell and tar, which weighs more on the small tree than on the
    // large one.
    Run("tar -cf '" + out + "' -C '" + t->dir + "' .");
    state.PauseTiming();
    Clean(out);
    state.ResumeTiming();
  }
}

void BM_cp(benchmark::State& state, Tree* t) {
  std::string out = g_root + "/copy";
  for (auto _ : state) {
    // Forbidding reflinks makes cp move the data; otherwise a file system that can share extents
    // would finish almost without I/O. The cleanup below matters here too: with the target folder
    // still present, cp -r would nest the tree inside it.
    Run("cp -r --reflink=never '" + t->dir + "' '" + out + "'");
    state.PauseTiming();
    Clean(out);
    state.ResumeTiming();
  }
}

// Adding up the sizes gives the listing a result that depends on each entry it reports.
int32_t CountEntry(void* ctx, const AxfEntryInfo* e) {
  *static_cast<uint64_t*>(ctx) += e->size;
  return 0;
}

void BM_axf_list(benchmark::State& state, const std::string* archive) {
  // Has to come before archive is read: main registers the address of a string that is still
  // empty, and this call fills it in.
  MakeArchives();
  int64_t bytes = FileSize(*archive);
  for (auto _ : state) {
    AxfReader* r = axf_open(archive->c_str());
    uint64_t total = 0;
    if (!r || axf_get_count(r) == 0 || axf_list(r, CountEntry, &total) != 0) state.SkipWithError("reader failed");
    benchmark::DoNotOptimize(total);
    axf_close(r);
  }
  // Counts the whole archive's size per iteration, not the bytes the listing reads, so that the
  // throughput can be set beside that of cat, which does read it all.
  state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_cat(benchmark::State& state, const std::string* archive) {
  MakeArchives();
  int64_t bytes = FileSize(*archive);
  for (auto _ : state) Run("cat '" + *archive + "' > /dev/null");
  state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_tar_tf(benchmark::State& state, const std::string* archive) {
  MakeArchives();
  for (auto _ : state) Run("tar -tf '" + *archive + "' > /dev/null");
}

void PrintSizes(const char* what, Tree* t) {
  std::string a = g_root + "/size.axf", b = g_root + "/size.tar";
  WriteArchive(t->dir, a);
  Run("tar -cf '" + b + "' -C '" + t->dir + "' .");
  int64_t sa = FileSize(a), sb = FileSize(b);
  // The test on sb covers both an empty tar and the -1 of a missing one, printing 0.000 instead of
  // dividing. For scale, tar spends a 512-byte header on a 3000-byte file and pads its data to
  // 3072, 3584 bytes in all.
  std::printf("SIZE %-6s axf %lld bytes, tar %lld bytes, axf/tar %.3f\n", what, static_cast<long long>(sa),
              static_cast<long long>(sb), sb > 0 ? static_cast<double>(sa) / sb : 0.0);
  Clean(a);
  Clean(b);
}

}  // namespace

int main(int argc, char** argv) {
  qvbench::PrivateHome home;
  SetUpData();
  benchmark::RegisterBenchmark("axf_write/small", BM_axf_write, &g_small)->Unit(benchmark::kMillisecond)->Iterations(5);
  benchmark::RegisterBenchmark("tar_cf/small", BM_tar_cf, &g_small)->Unit(benchmark::kMillisecond)->Iterations(5);
  benchmark::RegisterBenchmark("cp/small", BM_cp, &g_small)->Unit(benchmark::kMillisecond)->Iterations(5);
  benchmark::RegisterBenchmark("axf_write/large", BM_axf_write, &g_large)->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::RegisterBenchmark("tar_cf/large", BM_tar_cf, &g_large)->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::RegisterBenchmark("cp/large", BM_cp, &g_large)->Unit(benchmark::kMillisecond)->Iterations(3);
  benchmark::RegisterBenchmark("axf_list/large", BM_axf_list, &g_large_axf)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  benchmark::RegisterBenchmark("cat/large", BM_cat, &g_large_axf)->Unit(benchmark::kMillisecond)->Iterations(5);
  benchmark::RegisterBenchmark("axf_list/small", BM_axf_list, &g_small_axf)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  benchmark::RegisterBenchmark("tar_tf/small", BM_tar_tf, &g_small_tar)->Unit(benchmark::kMillisecond)->Iterations(5);
  // The names must match the registered ones including the suffix the library adds for a fixed
  // iteration count, so changing Iterations(5) above means changing these strings as well.
  qvbench::AddRatio("axf_list/large/iterations:5", "cat/large/iterations:5");
  qvbench::AddRatio("axf_list/small/iterations:5", "tar_tf/small/iterations:5");
  qvbench::AddRatio("axf_write/small/iterations:5", "tar_cf/small/iterations:5");
  qvbench::AddRatio("axf_write/small/iterations:5", "cp/small/iterations:5");
  qvbench::AddRatio("axf_write/large/iterations:3", "tar_cf/large/iterations:3");
  qvbench::AddRatio("axf_write/large/iterations:3", "cp/large/iterations:3");
  int rc = qvbench::Main(argc, argv);
  // Needs the source trees, so it runs before g_root is removed.
  PrintSizes("small", &g_small);
  PrintSizes("large", &g_large);
  Clean(g_root);
  return rc;
}
