#!/usr/bin/env bash
# The whole test suite, from a fresh Debian 12 machine: installs what is missing,
# builds (normal, ASan+UBSan, TSan, fuzz targets), runs every test, runs each fuzz target
# briefly. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
jobs=$(nproc)

echo "== module layering"
bash scripts/check_layers.sh

echo "== build (RelWithDebInfo) into build/"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"

echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

echo "== build with ASan+UBSan into build-asan/"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DMOLTRIX_SANITIZE=address -DMOLTRIX_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
echo "== tests under ASan+UBSan"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600 -LE slow

echo "== build with TSan into build-tsan/"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOLTRIX_SANITIZE=thread -DMOLTRIX_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs"
echo "== tests under TSan"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 600 -LE slow

echo "== fuzz targets (clang, libFuzzer), briefly"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DMOLTRIX_FUZZ=ON -DMOLTRIX_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_all
for f in build-fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  echo "-- $f"
  "$f" -max_total_time=20 -rss_limit_mb=2048 -print_final_stats=0 2>&1 | tail -n 3
done

echo "== all tests passed"
