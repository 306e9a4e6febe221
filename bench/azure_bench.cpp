// Writing and reading one blob through the Azure kind (qvOSWriteFile in
// 8 MiB calls, then the close's commit; qvOSReadFile in 8 MiB calls)
// against the @azure/storage-blob SDK on the same azurite, in the same run.
// The SDK uploads from memory with our block size one block at a time (the
// like-for-like peer) and with its default parallelism; it downloads with
// one streamed GET and drops the bytes. Only the transfers are timed (not
// node's start), so every benchmark reports manual time.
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

void BM_QvAzureRead(benchmark::State& state) {
  const std::string path = g_fixture->Path("peer.bin");
  std::vector<uint8_t> buffer(kCall);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int64_t h = qvOSCreateFile(path.c_str(), QV_GENERIC_READ, QV_FILE_SHARE_READ, nullptr, 3, 0, -1);
    size_t total = 0;
    bool ok = h != -1;
    while (ok) {
      uint32_t done = 0;
      ok = qvOSReadFile(h, buffer.data(), kCall, &done, nullptr) == 1;
      if (done == 0) break;
      total += done;
    }
    if (h != -1) qvOSCloseFile(h);
    state.SetIterationTime(Seconds(t0));
    if (!ok || total != g_fixture->data.size()) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(g_fixture->data.size() * state.iterations()));
}

void BM_SdkUpload(benchmark::State& state) {
  const std::string block = state.range(0) == 1 ? std::to_string(kBlock) : std::to_string(4u << 20);
  for (auto _ : state)
    g_fixture->Peer(
        state, {"bench-upload", kContainer, "peer.bin", g_fixture->data_file, block, std::to_string(state.range(0))});
  state.SetBytesProcessed(static_cast<int64_t>(g_fixture->data.size() * state.iterations()));
}

void BM_SdkDownload(benchmark::State& state) {
  for (auto _ : state) g_fixture->Peer(state, {"bench-download", kContainer, "peer.bin"});
  state.SetBytesProcessed(static_cast<int64_t>(g_fixture->data.size() * state.iterations()));
}

// The SDK's upload runs first: the reads (ours and its) read its blob.
BENCHMARK(BM_SdkUpload)
    ->ArgName("concurrency")
    ->Arg(1)
    ->Arg(5)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QvAzureWrite)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SdkDownload)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QvAzureRead)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qvbench::PrivateHome home;
  Fixture fixture;
  g_fixture = &fixture;
  qvbench::AddRatio("BM_QvAzureWrite/iterations:2/manual_time", "BM_SdkUpload/concurrency:1/iterations:2/manual_time");
  qvbench::AddRatio("BM_QvAzureWrite/iterations:2/manual_time", "BM_SdkUpload/concurrency:5/iterations:2/manual_time");
  qvbench::AddRatio("BM_QvAzureRead/iterations:2/manual_time", "BM_SdkDownload/iterations:2/manual_time");
  return qvbench::Main(argc, argv);
}
