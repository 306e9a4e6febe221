// Cloud Storage writes and reads through a file handle against the curl
// tool uploading and downloading the same object on the same loopback test
// server (HTTPS with the test CA), in alternating runs. Our read includes
// the open (its metadata request); reads go in 64 MiB, 4 MiB and 256 KiB
// calls, each one ranged request as a player makes them. QVBENCH_GCS_BYTES
// sets the object size (default 1 GiB).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "qvutil.h"
#include "ratio.h"
#include "servers/harness.h"

namespace {

// Uploads and downloads one object through file handles and through the curl tool, against a local
// server that main starts. The handle side stores and reads the object "ours", the curl side
// "peer", so the reads of each side depend on its own upload. The globals point at locals of main,
// which sets them before any benchmark runs and keeps them alive until qvbench::Main returns. A
// failed step ends its benchmark with an error instead of a time.
constexpr const char* kToken = "bench-token";
constexpr uint32_t kWriteCall = 8u << 20;

qvtest::Server* g_server = nullptr;
std::string* g_data = nullptr;
std::string* g_data_file = nullptr;

// An unset variable, a text without a leading number and "0" all end up as n = 0 and select the
// default of 1 GiB.
uint64_t ObjectBytes() {
  const char* v = std::getenv("QVBENCH_GCS_BYTES");
  const unsigned long long n = v != nullptr ? std::strtoull(v, nullptr, 10) : 0;
  return n > 0 ? n : (1ull << 30);
}

std::string Path(const char* name) { return std::string("gs://bench/") + name + "?access_token=" + kToken; }
std::string Bearer() { return std::string("Authorization: Bearer ") + kToken; }

void BM_GcsFileWrite(benchmark::State& state) {
  for (auto _ : state) {
    const int64_t h = qvOSCreateFile(Path("ours").c_str(), QV_GENERIC_WRITE, 0, nullptr, QV_CREATE_ALWAYS, 0, 0);
    if (h == -1) return state.SkipWithError("open for writing failed");
    for (uint64_t at = 0; at < g_data->size(); at += kWriteCall) {
      // The last call carries what is left: a 20 MiB object goes out as 8, 8 and 4 MiB. Taking the
      // minimum in 64 bits before the cast keeps large remainders from being cut off.
      const auto n = static_cast<uint32_t>(std::min<uint64_t>(kWriteCall, g_data->size() - at));
      uint32_t written = 0;
      if (qvOSWriteFile(h, g_data->data() + at, n, &written, nullptr) != 1) return state.SkipWithError("write failed");
    }
    // Closed inside the timed loop, so work done at close counts towards the upload.
    qvOSCloseFile(h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_data->size()));
}

// The curl tool's way: a session, then the whole file streamed in one PUT.
void BM_CurlUpload(benchmark::State& state) {
  const std::string base = g_server->base_url();
  const std::string total = std::to_string(g_data->size());
  for (auto _ : state) {
    // "-D -" sends the response headers to stdout while "-o /dev/null" drops the body, so
    // start.out holds just the headers.
    const qvtest::ProcessResult start =
        qvtest::RunProgram({"curl", "-sS", "-o", "/dev/null", "-D", "-", "-X", "POST", "-H", Bearer(), "-H",
                            "Content-Length: 0", base + "/upload/storage/v1/b/bench/o?uploadType=resumable&name=peer"});
    const size_t at = start.out.find("Location: ");
    if (at == std::string::npos) return state.SkipWithError("no session");
    // 10 is the length of "Location: ", and the value ends at the carriage return. With "Location:
    // abc\r" at position 0 the return is at 13, so 13 - 0 - 10 = 3 characters are taken.
    const std::string session = start.out.substr(at + 10, start.out.find('\r', at) - at - 10);
    // "-T" sends the file as a PUT, and the empty "Expect:" stops curl from adding that header and
    // waiting for a go-ahead. The range end is inclusive: 1 GiB gives "bytes
    // 0-1073741823/1073741824". "-f" turns an HTTP error into a non-zero exit code.
    const qvtest::ProcessResult put = qvtest::RunProgram(
        {"curl", "-sS", "-f", "-o", "/dev/null", "-H", Bearer(), "-H", "Expect:", "-H",
         "Content-Range: bytes 0-" + std::to_string(g_data->size() - 1) + "/" + total, "-T", *g_data_file, session},
        std::chrono::seconds(600));
    if (put.exit_code != 0) return state.SkipWithError(("curl upload failed: " + put.err).c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_data->size()));
}

void BM_GcsFileRead(benchmark::State& state, uint32_t read_call) {
  std::vector<char> buffer(read_call);
  for (auto _ : state) {
    const int64_t h =
        qvOSCreateFile(Path("ours").c_str(), QV_GENERIC_READ, QV_FILE_SHARE_READ, nullptr, QV_OPEN_EXISTING, 0, 0);
    if (h == -1) return state.SkipWithError("open for reading failed");
    uint64_t total = 0;
    // Reads until a call succeeds with 0 bytes, which marks the end. The total is then checked, so
    // an early end is not reported as a fast run.
    for (;;) {
      uint32_t got = 0;
      if (qvOSReadFile(h, buffer.data(), read_call, &got, nullptr) != 1) return state.SkipWithError("read failed");
      if (got == 0) break;
      total += got;
    }
    qvOSCloseFile(h);
    if (total != g_data->size()) return state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_data->size()));
}

void BM_CurlDownload(benchmark::State& state) {
  const std::string url = g_server->base_url() + "/storage/v1/b/bench/o/" + "peer" + "?alt=media";
  for (auto _ : state) {
    const qvtest::ProcessResult get =
        qvtest::RunProgram({"curl", "-sS", "-f", "-o", "/dev/null", "-H", Bearer(), url}, std::chrono::seconds(600));
    if (get.exit_code != 0) return state.SkipWithError(("curl download failed: " + get.err).c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_data->size()));
}

}  // namespace

int main(int argc, char** argv) {
  qvbench::PrivateHome home;
  qvtest::EnsureTestCa();
  qvtest::Server server = qvtest::StartFlaskApp("gcs_server.py", true, {"--token", kToken});
  g_server = &server;
  std::string api = "localhost:" + std::to_string(server.port());
  uint32_t length = static_cast<uint32_t>(api.size());
  qvCFGValueString(QVCFG_PROCESS, "Quorvex\\Default", "GcsApiHost", api.data(), &length, 1);
  std::string data(ObjectBytes(), '\0');
  // Stamps the first byte of each 4 KiB page with its page number modulo 256, so neighbouring
  // pages differ: offset 4096 holds 1, offset 1 MiB holds 0 again.
  for (size_t i = 0; i < data.size(); i += 4096) data[i] = static_cast<char>(i >> 12);
  g_data = &data;
  char file[] = "/tmp/qvbench-gcs-XXXXXX";
  const int fd = mkstemp(file);
  if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) return 1;
  close(fd);
  std::string data_file = file;
  g_data_file = &data_file;
  // Writes first: the reads read what they wrote.
  qvbench::AddPair({"BM_GcsFileWrite", BM_GcsFileWrite}, {"BM_CurlUpload", BM_CurlUpload});
  // The lambda copies read_call because it runs later, inside qvbench::Main, when the loop
  // variable is gone.
  for (const uint32_t read_call : {64u << 20, 4u << 20, 256u << 10})
    qvbench::AddPair({"BM_GcsFileRead/read:" + std::to_string(read_call),
                      [read_call](benchmark::State& s) { BM_GcsFileRead(s, read_call); }},
                     {"BM_CurlDownload", BM_CurlDownload});
  const int rc = qvbench::Main(argc, argv);
  // Deleted after the runs, since each curl upload reads this file.
  unlink(file);
  return rc;
}
