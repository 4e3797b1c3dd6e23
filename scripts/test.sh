#!/usr/bin/env bash
# Installs what the tests need, then builds and runs the whole suite twice:
# a normal build and an AddressSanitizer + UndefinedBehaviorSanitizer build,
# plus the fuzz targets (clang, libFuzzer) for a bounded time.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh" test || exit 1
jobs=$(nproc)
status=0

run_suite() { # name, build target ("all" or one), ctest label ("" for all), extra cmake args...
  local name=$1 target=$2 label=$3; shift 3
  local dir="$top/build/$name"
  echo "=== $name build"
  cmake -S "$top" -B "$dir" "$@" >/dev/null || return 1
  cmake --build "$dir" -j"$jobs" --target "$target" || return 1
  echo "=== $name tests"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600 \
    --repeat after-timeout:3 ${label:+-L "$label"}
}

run_suite normal all "" -DCMAKE_BUILD_TYPE=RelWithDebInfo || status=1

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0
export LSAN_OPTIONS=suppressions=$top/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite sanitize all "" -DCMAKE_BUILD_TYPE=Debug -DKORVEX_SANITIZE=ON -DKORVEX_BENCH=OFF || status=1

# Only the fuzz targets (and what they link) are built with clang.
if [ -f "$top/fuzz/CMakeLists.txt" ]; then
  CC=clang CXX=clang++ run_suite fuzz korvex_fuzz fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVEX_FUZZ=ON -DKORVEX_BENCH=OFF || status=1
fi
exit $status
