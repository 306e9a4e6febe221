#!/usr/bin/env bash
# Builds the library and runs the example host program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/example -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVUTIL_TESTS=OFF -DQVUTIL_BENCH=OFF >/dev/null
cmake --build build/example --target qvutil_example
./build/example/examples/qvutil_example
