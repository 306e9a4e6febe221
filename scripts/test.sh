#!/usr/bin/env bash
# Builds and runs every test: the normal build (warnings are errors), the
# address and undefined-behaviour sanitizer build, and a bounded run of each
# fuzz target. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
fuzz_seconds=${QVUTIL_FUZZ_SECONDS:-20}

echo "== format (clang-format, the root .clang-format)"
git ls-files -z -- '*.c' '*.h' '*.cpp' | xargs -0 "$(command -v clang-format || echo clang-format-14)" --dry-run -Werror

echo "== build and test (RelWithDebInfo)"
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVUTIL_WERROR=ON >/dev/null
cmake --build build/ci -j"$jobs"
ctest --test-dir build/ci -j"$jobs" --output-on-failure --timeout 600

echo "== build and test (ASan + UBSan)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQVUTIL_WERROR=ON \
  -DQVUTIL_SANITIZE=address,undefined -DQVUTIL_BENCH=OFF >/dev/null
cmake --build build/asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j"$jobs" --output-on-failure --timeout 900

echo "== thread suites under ThreadSanitizer"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQVUTIL_WERROR=ON \
  -DQVUTIL_SANITIZE=thread -DQVUTIL_BENCH=OFF >/dev/null
cmake --build build/tsan -j"$jobs"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan -L tsan -j"$jobs" --output-on-failure --timeout 900

echo "== fuzz (${fuzz_seconds}s per target)"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVUTIL_FUZZ=ON \
  -DQVUTIL_TESTS=OFF -DQVUTIL_BENCH=OFF -DQVUTIL_SANITIZE=address,undefined >/dev/null
cmake --build build/fuzz -j"$jobs"
for target in build/fuzz/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  echo "-- $name"
  "$target" -max_total_time="$fuzz_seconds" -print_final_stats=0 -timeout=10 -rss_limit_mb=2048 \
    "$corpus" "${seeds[@]}" 2>&1 | tail -n 3
done
echo "all tests passed"
