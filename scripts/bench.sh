#!/usr/bin/env bash
# Builds and runs every benchmark (Release); each prints RATIO lines
# (peer time / our time: 1.0 is as fast as the peer, above is faster).
#
#   bash scripts/bench.sh          every benchmark
#   bash scripts/bench.sh NAME     the benchmarks whose name holds NAME
#   bash scripts/bench.sh cloud    HTTP(S), S3, Cloud Storage and Azure reads and
#                                  writes, then their RATIO lines as one table
#                                  with the machine's load before and after
#
# The cloud table keeps to minutes with smaller objects than the benchmarks'
# own defaults (the QVBENCH_* size variables set beforehand win): the HTTP
# file 512 MiB, Cloud Storage and Azure 256 MiB (a 256 KiB read is one request,
# on a new connection to the Cloud Storage test server), S3 64 MiB (moto
# reads the whole object for every ranged GET, so 256 KiB reads of a large
# object measure moto).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVUTIL_TESTS=OFF >/dev/null
cmake --build build/bench -j"$(nproc)"

if [ "${1:-}" = cloud ]; then
  export QVBENCH_HTTP_FILE_MB=${QVBENCH_HTTP_FILE_MB:-512} QVBENCH_S3_FILE_MIB=${QVBENCH_S3_FILE_MIB:-64}
  export QVBENCH_GCS_BYTES=${QVBENCH_GCS_BYTES:-268435456} QVBENCH_AZURE_MIB=${QVBENCH_AZURE_MIB:-256}
  out=$(mktemp /tmp/qvbench-cloud-XXXXXX)
  trap 'rm -f "$out"' EXIT
  load_before=$(uptime)
  start=$(date +%s)
  for b in http_file_bench s3_file_bench gcs_bench azure_bench; do
    echo "== $b"
    build/bench/bench/$b --benchmark_color=false | tee -a "$out"
  done
  echo "== cloud table ($(($(date +%s) - start)) s; peer time / our time, median of the runs, then each run)"
  echo "load before: $load_before"
  echo "load after:  $(uptime)"
  grep '^RATIO' "$out"
  exit 0
fi

for b in build/bench/bench/*_bench; do
  [ -n "${1:-}" ] && [[ "$(basename "$b")" != *"$1"* ]] && continue
  echo "== $(basename "$b")"
  "$b"
done
