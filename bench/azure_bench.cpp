// Writing and reading one blob through the Azure kind (qvOSWriteFile in
// 8 MiB calls, then the close's commit; qvOSReadFile in 8 MiB, 4 MiB and
// 256 KiB calls) against the @azure/storage-blob SDK and the curl tool with
// a SAS address on the same azurite, in alternating runs. The SDK uploads
// from memory with our block size one block at a time (the like-for-like
// peer) and with its default parallelism; it downloads with one streamed
// GET and drops the bytes. Only the SDK's transfers are timed (not node's
// start), so ours and the SDK report manual time; curl's whole run is its
// time, as in the other cloud benchmarks.
//
// QVBENCH_AZURE_MIB sets the blob size in MiB (default 1024).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "file/file_record.h"
#include "qvutil.h"
#include "ratio.h"
#include "servers/azurite.h"

namespace {

constexpr size_t kCall = 8u << 20;
constexpr uint32_t kBlock = 62914560;
constexpr const char* kContainer = "bench";

size_t BlobBytes() {
  const char* mib = std::getenv("QVBENCH_AZURE_MIB");
  const long n = mib != nullptr ? std::atol(mib) : 1024;
  return static_cast<size_t>(n > 0 ? n : 1024) << 20;
}

struct Fixture {
  qvtest::Azurite azurite;
  std::string sas;
  std::string data_file;
  std::vector<uint8_t> data;

  Fixture() : azurite(qvtest::StartAzurite()), data(BlobBytes()) {
    std::string domain = azurite.BlobDomain();
    uint32_t length = static_cast<uint32_t>(domain.size());
    qvCFGValueString(QVCFG_PROCESS, "Quorvex\\Default", "AzureBlobDomain", domain.data(), &length, 1);
    qvtest::AzureFixtureOk(azurite, {"create-container", kContainer});
    sas = qvtest::AzureFixtureOk(azurite, {"sas", kContainer, "-", "racwd", "86400"});
    uint32_t x = 0x9E3779B9u;
    for (size_t i = 0; i < data.size(); i += 4) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      std::memcpy(&data[i], &x, 4);
    }
    data_file = azurite.server.dir() + "/bench.bin";
    std::ofstream(data_file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
  }
  std::string Path(const std::string& blob) const {
    return "azure://" + azurite.account + "/" + kContainer + "/" + blob + "?" + sas;
  }
  void Peer(benchmark::State& state, const std::vector<std::string>& args) {
    qvtest::ProcessResult r = qvtest::AzureFixture(azurite, args, std::chrono::seconds(600));
    if (r.exit_code != 0) {
      state.SkipWithError(r.err.c_str());
      return;
    }
    state.SetIterationTime(std::stod(r.out) / 1000.0);
  }
};

Fixture* g_fixture = nullptr;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_QvAzureWrite(benchmark::State& state) {
  const std::string path = g_fixture->Path("ours.bin");
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int64_t h = qvOSCreateFile(path.c_str(), QV_GENERIC_WRITE, 0, nullptr, 2, 0, -1);
    bool ok = h != -1;
    for (size_t at = 0; ok && at < g_fixture->data.size(); at += kCall) {
      uint32_t done = 0;
      const auto n = static_cast<uint32_t>(std::min(kCall, g_fixture->data.size() - at));
      ok = qvOSWriteFile(h, g_fixture->data.data() + at, n, &done, nullptr) == 1 && done == n;
    }
    // The release's answer is the commit's.
    ok = h != -1 && qv_file::FileRelease(qv_file::RecordOf(h)) == 1 && ok;
    state.SetIterationTime(Seconds(t0));
    if (!ok) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(g_fixture->data.size() * state.iterations()));
}

void BM_QvAzureRead(benchmark::State& state, uint32_t read_call) {
  const std::string path = g_fixture->Path("peer.bin");
  std::vector<uint8_t> buffer(read_call);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int64_t h = qvOSCreateFile(path.c_str(), QV_GENERIC_READ, QV_FILE_SHARE_READ, nullptr, 3, 0, -1);
    size_t total = 0;
    bool ok = h != -1;
    while (ok) {
      uint32_t done = 0;
      ok = qvOSReadFile(h, buffer.data(), read_call, &done, nullptr) == 1;
      if (done == 0) break;
      total += done;
    }
    if (h != -1) qvOSCloseFile(h);
    state.SetIterationTime(Seconds(t0));
    if (!ok || total != g_fixture->data.size()) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(g_fixture->data.size() * state.iterations()));
}

void BM_SdkUpload(benchmark::State& state, int concurrency) {
  const std::string block = concurrency == 1 ? std::to_string(kBlock) : std::to_string(4u << 20);
  for (auto _ : state)
    g_fixture->Peer(state,
                    {"bench-upload", kContainer, "peer.bin", g_fixture->data_file, block, std::to_string(concurrency)});
  state.SetBytesProcessed(static_cast<int64_t>(g_fixture->data.size() * state.iterations()));
}

void BM_SdkDownload(benchmark::State& state) {
  for (auto _ : state) g_fixture->Peer(state, {"bench-download", kContainer, "peer.bin"});
  state.SetBytesProcessed(static_cast<int64_t>(g_fixture->data.size() * state.iterations()));
}

void BM_CurlDownload(benchmark::State& state) {
  const std::string url = g_fixture->azurite.FixtureEndpoint() + "/" + kContainer + "/peer.bin?" + g_fixture->sas;
  for (auto _ : state) {
    const qvtest::ProcessResult r =
        qvtest::RunProgram({"curl", "-sS", "-f", "-o", "/dev/null", url}, std::chrono::seconds(600));
    if (r.exit_code != 0) state.SkipWithError(("curl download failed: " + r.err).c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(g_fixture->data.size() * state.iterations()));
}

}  // namespace

int main(int argc, char** argv) {
  qvbench::PrivateHome home;
  Fixture fixture;
  g_fixture = &fixture;
  using qvbench::Timing;
  // The SDK's upload runs first: the reads (ours and the peers') read its blob.
  for (const int concurrency : {1, 5})
    qvbench::AddPair({"BM_QvAzureWrite", BM_QvAzureWrite, Timing::kManual},
                     {"BM_SdkUpload/concurrency:" + std::to_string(concurrency),
                      [concurrency](benchmark::State& s) { BM_SdkUpload(s, concurrency); }, Timing::kManual});
  const auto read = [](uint32_t read_call) {
    return qvbench::Side{"BM_QvAzureRead/read:" + std::to_string(read_call),
                         [read_call](benchmark::State& s) { BM_QvAzureRead(s, read_call); }, Timing::kManual};
  };
  qvbench::AddPair(read(static_cast<uint32_t>(kCall)), {"BM_SdkDownload", BM_SdkDownload, Timing::kManual});
  for (const uint32_t read_call : {4u << 20, 256u << 10})
    qvbench::AddPair(read(read_call), {"BM_CurlDownload", BM_CurlDownload});
  return qvbench::Main(argc, argv);
}
