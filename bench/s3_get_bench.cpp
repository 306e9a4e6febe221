// GetObject of a 256 MiB object from nginx (an S3-style path, byte
// ranges, keep-alive) through the S3 client's synchronous call and its
// asynchronous ranged calls, against the curl tool fetching the same object
// in the same run. Counters: bytes per second and CPU time per byte (ours:
// the process, event-loop thread included; curl: the child's).
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/s3/api/client.h"
#include "ratio.h"
#include "servers/harness.h"

namespace {

// Measures how fast and at what CPU cost a fixed file comes off nginx, over plain HTTP and TLS.
// The Fixture writes the file and starts one server per scheme; each benchmark picks its server
// from range(0), 0 for HTTP and 1 for HTTPS, and reads CPU time before and after its loop. Report
// turns the difference into the counters. main then pairs the names of both client variants with
// the curl run of the same scheme.
constexpr size_t kObjectSize = 256u << 20;
constexpr size_t kAsyncBlock = 4u << 20;

// User plus system time in seconds. With RUSAGE_CHILDREN the kernel counts only children that have
// ended and been waited for, so a curl process adds its time once RunProgram has reaped it.
double CpuSeconds(int who) {
  rusage ru{};
  getrusage(who, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

struct Fixture {
  std::filesystem::path root;
  qvtest::Server http, https;
  std::vector<char> buffer;

  Fixture() : buffer(kObjectSize) {
    qvtest::EnsureTestCa();
    char dir[] = "/tmp/qvbench-s3-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    root = dir;
    std::filesystem::create_directories(root / "media");
    std::ofstream out(root / "media" / "big.bin", std::ios::binary);
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + 7);
    for (size_t n = 0; n < kObjectSize; n += chunk.size()) out.write(chunk.data(), chunk.size());
    out.close();
    http = qvtest::StartNginx(false, root.string());
    https = qvtest::StartNginx(true, root.string());
  }
  ~Fixture() {
    http.Stop();
    https.Stop();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  const qvtest::Server& Server(bool tls) const { return tls ? https : http; }
  s3api::ClientConfig Config(bool tls) const {
    s3api::ClientConfig c;
    c.scheme = tls ? s3api::Scheme::kHttps : s3api::Scheme::kHttp;
    c.endpoint_host = Server(tls).host();
    c.endpoint_port = static_cast<unsigned>(Server(tls).port());
    c.max_connections = 8;
    return c;
  }
};

Fixture* g_fixture = nullptr;

void Report(benchmark::State& state, double cpu_s) {
  const double bytes = static_cast<double>(kObjectSize) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  // One iteration that used 0.1 s of CPU gives 1e8 ns / 268435456 bytes, about 0.37 ns per byte.
  state.counters["cpu_ns_per_byte"] = cpu_s * 1e9 / bytes;
}

void BM_S3GetObjectSync(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  s3api::Client client(g_fixture->Config(tls), {});
  const double cpu0 = CpuSeconds(RUSAGE_SELF);
  for (auto _ : state) {
    auto out = client.GetObject({"media", "big.bin", ""}, g_fixture->buffer.data(), kObjectSize);
    if (!out.ok() || out.result().bytes_received != kObjectSize) state.SkipWithError(out.error().message.c_str());
  }
  Report(state, CpuSeconds(RUSAGE_SELF) - cpu0);
}

void BM_S3GetObjectAsync(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  s3api::Init();
  s3api::Client client(g_fixture->Config(tls), {});
  const double cpu0 = CpuSeconds(RUSAGE_SELF);
  for (auto _ : state) {
    std::mutex mu;
    std::condition_variable cv;
    size_t done = 0, good = 0;
    const size_t blocks = kObjectSize / kAsyncBlock;
    for (size_t i = 0; i < blocks; ++i) {
      // The end of a byte range is inclusive, hence the minus one: block 1 is
      // bytes=4194304-8388607. Each block lands at its own offset in the buffer, so the 64 writes
      // do not overlap.
      const size_t start = i * kAsyncBlock;
      client.GetObjectAsync(
          {"media", "big.bin", "bytes=" + std::to_string(start) + "-" + std::to_string(start + kAsyncBlock - 1)},
          g_fixture->buffer.data() + start, kAsyncBlock, [&](const s3api::GetObjectOutcome& o) {
            std::lock_guard<std::mutex> lock(mu);
            // A failed or short block still counts as done, so the wait ends without running to
            // its limit; good tells the two apart.
            good += o.ok() && o.result().bytes_received == kAsyncBlock;
            ++done;
            // Notified with the lock held: the waiter cannot leave wait_for and destroy cv before
            // notify_all for the last block has returned.
            cv.notify_all();
          });
    }
    std::unique_lock<std::mutex> lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(120), [&] { return done == blocks; }) || good != blocks)
      state.SkipWithError("asynchronous GetObject failed");
  }
  Report(state, CpuSeconds(RUSAGE_SELF) - cpu0);
  s3api::Shutdown();
}

void BM_CurlTool(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  const std::string url = g_fixture->Server(tls).base_url() + "/media/big.bin";
  const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
  for (auto _ : state) {
    // --fail turns an HTTP error status into a non-zero exit code; without it an error page would
    // pass for a fast transfer.
    qvtest::ProcessResult r = qvtest::RunProgram({"curl", "-sS", "--fail", "-o", "/dev/null", url});
    if (r.exit_code != 0) state.SkipWithError(r.err.c_str());
  }
  Report(state, CpuSeconds(RUSAGE_CHILDREN) - cpu0);
}

// UseRealTime makes wall time decide the iteration count; curl's work happens in a child and
// hardly shows in this thread's CPU time. It also puts /real_time at the end of each name.
BENCHMARK(BM_S3GetObjectSync)->ArgName("tls")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_S3GetObjectAsync)->ArgName("tls")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlTool)->ArgName("tls")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qvbench::PrivateHome home;
  Fixture fixture;
  g_fixture = &fixture;
  for (const char* tls : {"0", "1"}) {
    // PrintRatios skips a pair without a message when either name differs from the registered one
    // in any part.
    const std::string peer = std::string("BM_CurlTool/tls:") + tls + "/real_time";
    qvbench::AddRatio(std::string("BM_S3GetObjectSync/tls:") + tls + "/real_time", peer);
    qvbench::AddRatio(std::string("BM_S3GetObjectAsync/tls:") + tls + "/real_time", peer);
  }
  return qvbench::Main(argc, argv);
}
