// Sequential read of a large file from nginx through qvOSReadFile (the HTTP
// kind's block cache over its multi handle), in 256 KiB and 4 MiB reads,
// over HTTP and HTTPS, with the default read-ahead and the ".mxf" one,
// against the curl tool fetching the same file to /dev/null, in
// alternating runs. QVBENCH_HTTP_FILE_MB sets the file's size (default
// 1024 MiB).
// Counters: bytes per second and the reading thread's CPU time per byte
// (curl: the child's whole CPU time). Besides, one 64 MiB answer taken whole
// by qvOSHTTPCommand against the curl tool fetching it.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qvutil/cloud.h"
#include "qvutil/file.h"
#include "qvutil/memory.h"
#include "ratio.h"
#include "servers/harness.h"

namespace {

// Measures throughput and CPU cost of reading a large file from local nginx servers, with the curl
// tool as the peer. main builds one Fixture holding the files and the HTTP and HTTPS servers,
// publishes it through g_fixture, and registers the pairs before running them. The file size is
// settled once, when the Fixture is constructed, and serves both as the expected length and as the
// basis of the reported rates. It is a whole number of MiB, so the 1 MiB chunks fill the file
// exactly.
size_t FileSize() {
  const char* mb = std::getenv("QVBENCH_HTTP_FILE_MB");
  const long n = mb != nullptr ? std::atol(mb) : 0;
  return (n > 0 ? static_cast<size_t>(n) : 1024u) << 20;
}

// Counts the calling thread alone, so CPU time that other threads spend on the transfer does not
// show up in the counter.
double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// A running total of user and system time over children that have ended and been waited for.
// Callers take the difference of two readings, and servers still running add nothing to it.
double ChildCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

constexpr size_t kAnswerSize = 64u << 20;

struct Fixture {
  size_t size = FileSize();
  std::filesystem::path root;
  qvtest::Server http, https;

  Fixture() {
    qvtest::EnsureTestCa();
    char dir[] = "/tmp/qvbench-http-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    root = dir;
    std::ofstream out(root / "big.bin", std::ios::binary);
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + 7);
    for (size_t n = 0; n < size; n += chunk.size()) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    out.close();
    // A hard link gives the same data a second extension without more disk space or a second copy
    // in the page cache, so the two URLs differ in name only.
    std::filesystem::create_hard_link(root / "big.bin", root / "big.mxf");
    std::ofstream answer(root / "answer.bin", std::ios::binary);
    for (size_t n = 0; n < kAnswerSize; n += chunk.size())
      answer.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    http = qvtest::StartNginx(false, root.string());
    https = qvtest::StartNginx(true, root.string());
  }
  ~Fixture() {
    // The servers are stopped before the folder they serve is removed. The error_code overload
    // keeps a failed removal from throwing out of the destructor.
    http.Stop();
    https.Stop();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::string Url(bool tls, bool mxf) const {
    return (tls ? https : http).base_url() + (mxf ? "/big.mxf" : "/big.bin");
  }
};

Fixture* g_fixture = nullptr;

// cpu_s covers all iterations together, so it is divided by the bytes of all of them. Half a
// second for one pass over 1 GiB gives 0.5e9 / 1073741824, about 0.47 ns per byte.
void Report(benchmark::State& state, double cpu_s) {
  const double bytes = static_cast<double>(g_fixture->size) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["cpu_ns_per_byte"] = cpu_s * 1e9 / bytes;
}

void BM_HttpFileRead(benchmark::State& state, uint32_t piece, bool tls, bool mxf) {
  const std::string url = g_fixture->Url(tls, mxf);
  std::vector<char> buffer(piece);
  double cpu = 0;
  for (auto _ : state) {
    // Taken before the open and read again after the close, so both count, while the length check
    // below does not.
    const double cpu0 = ThreadCpuSeconds();
    const int64_t h = qvOSCreateFile(url.c_str(), QV_GENERIC_READ, QV_FILE_SHARE_READ, nullptr, QV_OPEN_EXISTING, 0, 0);
    if (h == -1) {
      state.SkipWithError("open failed");
      break;
    }
    size_t total = 0;
    uint32_t got = 0;
    // Stops as soon as the expected size is reached, without one more read to see the end. A
    // failed or empty read also ends the loop and then shows up as a short total.
    while (total < g_fixture->size && qvOSReadFile(h, buffer.data(), piece, &got, nullptr) != 0 && got != 0)
      total += got;
    qvOSCloseFile(h);
    cpu += ThreadCpuSeconds() - cpu0;
    if (total != g_fixture->size) {
      state.SkipWithError("short read");
      break;
    }
  }
  Report(state, cpu);
}

void BM_CurlTool(benchmark::State& state, bool tls) {
  // Fetches big.bin even when the other side reads big.mxf, as the contents are identical.
  const std::string url = g_fixture->Url(tls, false);
  const double cpu0 = ChildCpuSeconds();
  for (auto _ : state) {
    qvtest::ProcessResult r = qvtest::RunProgram({"curl", "-sS", "--fail", "-o", "/dev/null", url});
    if (r.exit_code != 0) state.SkipWithError(r.err.c_str());
  }
  Report(state, ChildCpuSeconds() - cpu0);
}

void BM_HttpCommand64M(benchmark::State& state) {
  const std::string url = g_fixture->http.base_url() + "/answer.bin";
  for (auto _ : state) {
    char* response = nullptr;
    uint32_t length = 0;
    if (qvOSHTTPCommand(url.c_str(), "GET", "", nullptr, 0, &response, &length, 0) == 0 || length != kAnswerSize)
      state.SkipWithError("command failed");
    // The answer belongs to the caller. Without this, each iteration would hold on to another 64
    // MiB.
    QVFree(response);
  }
  state.SetBytesProcessed(static_cast<int64_t>(kAnswerSize * state.iterations()));
}

void BM_CurlTool64M(benchmark::State& state) {
  const std::string url = g_fixture->http.base_url() + "/answer.bin";
  for (auto _ : state) {
    qvtest::ProcessResult r = qvtest::RunProgram({"curl", "-sS", "--fail", "-o", "/dev/null", url});
    if (r.exit_code != 0) state.SkipWithError(r.err.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(kAnswerSize * state.iterations()));
}

}  // namespace

int main(int argc, char** argv) {
  qvbench::PrivateHome home;
  // Declared after home, so it is destroyed first: the servers stop while the private home still
  // exists.
  Fixture fixture;
  g_fixture = &fixture;
  for (const bool tls : {false, true}) {
    const std::string t = tls ? "1" : "0";
    // One peer for each protocol, shared by its four combinations of piece size and extension.
    // With tls on and 256 KiB pieces, "BM_HttpFileRead/piece:262144/tls:1/mxf:0" is paired with
    // "BM_CurlTool/tls:1". The lambdas copy their values because they run after these loops have
    // ended.
    const qvbench::Side peer{"BM_CurlTool/tls:" + t, [tls](benchmark::State& s) { BM_CurlTool(s, tls); }};
    for (const uint32_t piece : {256u << 10, 4u << 20})
      for (const bool mxf : {false, true})
        qvbench::AddPair({"BM_HttpFileRead/piece:" + std::to_string(piece) + "/tls:" + t + "/mxf:" + (mxf ? "1" : "0"),
                          [=](benchmark::State& s) { BM_HttpFileRead(s, piece, tls, mxf); }},
                         peer);
  }
  qvbench::AddPair({"BM_HttpCommand64M", BM_HttpCommand64M}, {"BM_CurlTool64M", BM_CurlTool64M});
  return qvbench::Main(argc, argv);
}
