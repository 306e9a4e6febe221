// Writing and reading back one object through the S3 file kind
// (qvOSWriteFile in 8 MiB calls, qvOSReadFile in 8 MiB, 4 MiB and 256 KiB
// calls) against boto3's upload_file / download_file on the same moto
// server (HTTPS, the test CA), in alternating runs. The write includes the
// close, which composes the object from its segments; its time is the
// counter close_s.
//
// QVBENCH_S3_FILE_MIB sets the object's size (default 1024).
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "file/checked_close.h"
#include "qvutil.h"
#include "ratio.h"
#include "servers/harness.h"

namespace {

// Times one large object's trip to and from S3, each way against boto3. A Fixture built in main
// starts the server, creates the bucket and fills a local file; the benchmark functions reach it
// through the global g, which has to be set before Main runs them. Both sides write the same bytes
// under different keys, ours.bin and boto.bin, and each reader fetches its own side's object. The
// readers therefore depend on the writers having run earlier, which the order of the AddPair calls
// gives.
constexpr uint32_t kPiece = 8u << 20;

uint64_t ObjectSize() {
  const char* mib = std::getenv("QVBENCH_S3_FILE_MIB");
  // Unset, zero, negative or non-numeric text falls back to 1024, which the shift by 20 turns into
  // 1073741824 bytes, or 128 calls of kPiece.
  const uint64_t n = mib != nullptr && std::atoi(mib) > 0 ? static_cast<uint64_t>(std::atoi(mib)) : 1024;
  return n << 20;
}

struct Fixture {
  uint64_t size = ObjectSize();
  qvtest::Server moto;
  std::filesystem::path dir;
  std::vector<uint8_t> piece;
  std::vector<uint8_t> sink;

  Fixture() : piece(kPiece), sink(kPiece) {
    qvtest::EnsureTestCa();
    moto = qvtest::StartMoto(true);
    qvtest::HttpResponse r = qvtest::HttpRequest("PUT", moto.base_url() + "/bench", "", {});
    if (r.status != 200) std::abort();
    // The shifted term changes the pattern every 4096 bytes: byte 0 is 0 and byte 4096 is 1, where
    // i * 131 alone would repeat every 256 bytes.
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
    char d[] = "/tmp/qvbench-s3file-XXXXXX";
    if (mkdtemp(d) == nullptr) std::abort();
    dir = d;
    std::ofstream out(dir / "data.bin", std::ios::binary);
    for (uint64_t n = 0; n < size; n += kPiece) out.write(reinterpret_cast<const char*>(piece.data()), kPiece);
  }
  ~Fixture() {
    moto.Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Signed with boto3's keys: moto answers an unsigned HEAD with 403, so an
  // anonymous reader never opens.
  std::string Path(const char* key) const {
    return "s3://a:b@localhost:" + std::to_string(moto.port()) + "/bench/" + key;
  }
  // Runs call in a fresh Python process with a client named s3 ready. The script sees the endpoint
  // as sys.argv[1], the upload source as sys.argv[2] and the download target as sys.argv[3].
  // Interpreter start and imports fall inside the timed loop.
  qvtest::ProcessResult Boto3(const std::string& call) const {
    const std::string code =
        "import sys, boto3\n"
        "from botocore.config import Config\n"
        "s3 = boto3.client('s3', endpoint_url=sys.argv[1], region_name='us-east-1', aws_access_key_id='a',\n"
        "                  aws_secret_access_key='b', config=Config(s3={'addressing_style': 'path'}))\n" +
        call;
    return qvtest::PythonCode(code, {moto.base_url(), (dir / "data.bin").string(), (dir / "back.bin").string()},
                              std::chrono::seconds(1800));
  }
};

Fixture* g = nullptr;

void BM_QvWriteFile(benchmark::State& state) {
  double close_s = 0;
  for (auto _ : state) {
    int64_t h = qvOSCreateFile(g->Path("ours.bin").c_str(), QV_GENERIC_WRITE, 0, nullptr, QV_CREATE_ALWAYS, 0, 0);
    if (h == -1) {
      state.SkipWithError("open failed");
      return;
    }
    for (uint64_t n = 0; n < g->size; n += kPiece) {
      uint32_t done = 0;
      if (qvOSWriteFile(h, g->piece.data(), kPiece, &done, nullptr) == 0) state.SkipWithError("write failed");
    }
    const auto t0 = std::chrono::steady_clock::now();
    if (qv_file::CloseFileChecked(h) != 1) state.SkipWithError("close failed");
    close_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(g->size * state.iterations()));
  state.counters["close_s"] = close_s / static_cast<double>(state.iterations());
}

// read_call must not exceed kPiece, the size of sink; each call overwrites the same buffer.
void BM_QvReadFile(benchmark::State& state, uint32_t read_call) {
  for (auto _ : state) {
    int64_t h = qvOSCreateFile(g->Path("ours.bin").c_str(), QV_GENERIC_READ, 3, nullptr, QV_OPEN_EXISTING, 0, 0);
    if (h == -1) {
      state.SkipWithError("open failed");
      return;
    }
    uint64_t total = 0;
    uint32_t got = 0;
    while (qvOSReadFile(h, g->sink.data(), read_call, &got, nullptr) == 1 && got > 0) total += got;
    // The loop ends on a failed call as well as on a successful one of zero bytes, so the total
    // tells a complete read from a broken one.
    if (total != g->size) state.SkipWithError("short read");
    qvOSCloseFile(h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(g->size * state.iterations()));
}

void BM_Boto3UploadFile(benchmark::State& state) {
  for (auto _ : state) {
    auto r = g->Boto3("s3.upload_file(sys.argv[2], 'bench', 'boto.bin')\n");
    if (r.exit_code != 0) state.SkipWithError(r.err.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(g->size * state.iterations()));
}

void BM_Boto3DownloadFile(benchmark::State& state) {
  for (auto _ : state) {
    auto r = g->Boto3("s3.download_file('bench', 'boto.bin', sys.argv[3])\n");
    if (r.exit_code != 0) state.SkipWithError(r.err.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(g->size * state.iterations()));
}

}  // namespace

int main(int argc, char** argv) {
  // Declared first, so HOME points to the private folder before the fixture starts the server, and
  // destroyed last.
  qvbench::PrivateHome home;
  Fixture fixture;
  g = &fixture;
  // Each writer runs before its reader, which reads what it wrote.
  qvbench::AddPair({"BM_QvWriteFile", BM_QvWriteFile}, {"BM_Boto3UploadFile", BM_Boto3UploadFile});
  // The three pairs share one download peer, whose runs AddPair numbers on: with three runs each
  // they are run:0 to run:2, run:3 to run:5 and run:6 to run:8. read_call is captured by value
  // because the lambda runs after this loop has ended.
  for (const uint32_t read_call : {8u << 20, 4u << 20, 256u << 10})
    qvbench::AddPair({"BM_QvReadFile/read:" + std::to_string(read_call),
                      [read_call](benchmark::State& s) { BM_QvReadFile(s, read_call); }},
                     {"BM_Boto3DownloadFile", BM_Boto3DownloadFile});
  return qvbench::Main(argc, argv);
}
