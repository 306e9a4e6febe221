// Listing a folder of 10,000 objects on moto (HTTPS) through the find calls
// (presigned ListObjectsV2 pages of 128), against the aws cli's `aws s3 ls`
// of the same folder on the same server: with the same page size, and with
// its own default (1000).
#include <cstdlib>
#include <string>

#include "qvutil/file.h"
#include "ratio.h"
#include "servers/harness.h"

namespace {

// Times a complete listing of one flat folder, ours in this process and the aws cli as a child
// process. F() starts the server and fills the bucket on its first call, which the benchmarks make
// before their loops, so that set-up is not timed. Both sides then list the same folder and count
// what they get; a count other than kObjects marks the run as failed. main compares the one find
// benchmark with both variants of the cli.
constexpr int kObjects = 10000;

struct Fixture {
  qvtest::Server moto;
  Fixture() {
    qvtest::EnsureTestCa();
    moto = qvtest::StartMoto(true);
    // Bodies run from 0 to 96 bytes and keys from clip00000 to clip09999. Wrapping pool.map in
    // list() makes a failed put raise, so the script exits non-zero.
    const std::string code =
        "import sys, boto3\n"
        "from concurrent.futures import ThreadPoolExecutor\n"
        "from botocore.config import Config\n"
        "s3 = boto3.client('s3', endpoint_url=sys.argv[1], region_name='us-east-1', aws_access_key_id='a',\n"
        "                  aws_secret_access_key='b', config=Config(s3={'addressing_style': 'path'},\n"
        "                  max_pool_connections=16))\n"
        "s3.create_bucket(Bucket='media')\n"
        "put = lambda i: s3.put_object(Bucket='media', Key='day1/clip%05d.mov' % i, Body=b'x' * (i % 97))\n"
        "with ThreadPoolExecutor(16) as pool: list(pool.map(put, range(int(sys.argv[2]))))\n";
    const qvtest::ProcessResult r =
        qvtest::PythonCode(code, {moto.base_url(), std::to_string(kObjects)}, std::chrono::seconds(600));
    if (r.exit_code != 0) {
      std::fprintf(stderr, "populating moto failed: %s\n", r.err.c_str());
      std::exit(1);
    }
  }
  std::string FindPath() const {
    return "s3://AKIDBENCH:bench-secret@" + moto.host() + ":" + std::to_string(moto.port()) + "/media/day1/*";
  }
};

// Built on first use rather than in main, so a run whose filter selects nothing starts no server.
Fixture& F() {
  static Fixture f;
  return f;
}

void BM_qvOSFindFirstNext(benchmark::State& state) {
  const std::string path = F().FindPath();
  for (auto _ : state) {
    FindFileData d;
    int names = 0;
    uint64_t total = 0;
    const int64_t h = qvOSFindFirstFile(path.c_str(), &d);
    if (h == -1) {
      state.SkipWithError("find failed");
      break;
    }
    // qvOSFindFirstFile already delivers an entry, so counting comes before the next call. The
    // bound stops an endless listing at 10001 names, which the count check then reports.
    do {
      names++;
      total += d.nFileSizeLow;
    } while (qvOSFindNextFile(h, &d) != 0 && names <= kObjects);
    qvOSFindClose(h);
    if (names != kObjects) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}

void AwsLs(benchmark::State& state, const std::vector<std::string>& extra) {
  std::vector<std::string> argv{"aws", "s3", "ls", "s3://media/day1/", "--endpoint-url", F().moto.base_url()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  const qvtest::EnvPairs env{{"AWS_ACCESS_KEY_ID", "AKIDBENCH"},
                             {"AWS_SECRET_ACCESS_KEY", "bench-secret"},
                             {"AWS_DEFAULT_REGION", "us-east-1"},
                             {"AWS_CONFIG_FILE", "/dev/null"},
                             {"AWS_SHARED_CREDENTIALS_FILE", "/dev/null"}};
  for (auto _ : state) {
    const qvtest::ProcessResult r = qvtest::RunProgram(argv, std::chrono::seconds(300), env);
    size_t lines = 0;
    // The folder has no subfolders, so the cli prints one line per object and the line feeds count
    // them.
    for (char c : r.out) lines += c == '\n';
    if (r.exit_code != 0 || lines != kObjects) {
      state.SkipWithError(("aws s3 ls failed: " + r.err.substr(0, 200)).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kObjects);
}

// Pages of 128 take 79 requests for 10000 objects; the default of 1000 takes 10.
void BM_aws_s3_ls_page128(benchmark::State& state) { AwsLs(state, {"--page-size", "128"}); }
void BM_aws_s3_ls(benchmark::State& state) { AwsLs(state, {}); }

// The fixed count becomes part of the name, as /iterations:5, and main has to spell it the same
// way.
BENCHMARK(BM_qvOSFindFirstNext)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_aws_s3_ls_page128)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_aws_s3_ls)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  qvbench::PrivateHome home;
  qvbench::AddRatio("BM_qvOSFindFirstNext/iterations:5", "BM_aws_s3_ls_page128/iterations:5");
  qvbench::AddRatio("BM_qvOSFindFirstNext/iterations:5", "BM_aws_s3_ls/iterations:5");
  return qvbench::Main(argc, argv);
}
