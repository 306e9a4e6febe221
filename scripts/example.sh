#!/usr/bin/env bash
# Builds the library and runs the example host program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/example -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVUTIL_TESTS=OFF -DQVUTIL_BENCH=OFF >/dev/null
cmake --build build/example --target qvutil_example
# The example keeps its configuration and files in a folder of its own.
mkdir -p build/example/home
HOME="$PWD/build/example/home" XDG_CONFIG_HOME="$PWD/build/example/home/.config" ./build/example/examples/qvutil_example
