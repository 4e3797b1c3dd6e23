#!/usr/bin/env bash
# How much of the conversion engine a fuzz corpus reaches: builds the fuzz targets with
# clang's source-based coverage in build/fuzzcov, runs each corpus once (no fuzzing) and
# prints llvm-cov's region, line and branch figures for the given sources.
#
#   fuzz/coverage.sh [target=corpus-dir ...]
#
# Without arguments it measures the corpora the CTest fuzz runs left in build/fuzz, for
# the PDF writer's sources (KORVEX_COVERAGE_SOURCES changes the glob, relative to the
# source tree).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir="$top/build/fuzzcov"
sources=${KORVEX_COVERAGE_SOURCES:-convert/t2p*.cpp}
for tool in clang llvm-profdata llvm-cov; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (Debian packages clang, llvm)" >&2; exit 1; }
done

if [ $# -eq 0 ]; then
  for corpus in "$top"/build/fuzz/fuzz/corpus_*; do
    [ -d "$corpus" ] && set -- "$@" "${corpus##*/corpus_}=$corpus"
  done
fi
[ $# -gt 0 ] || { echo "no corpora: run the fuzz tests first or name target=dir" >&2; exit 1; }

CC=clang CXX=clang++ cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVEX_FUZZ=ON -DKORVEX_BENCH=OFF -DKORVEX_TESTS=OFF \
  "-DCMAKE_CXX_FLAGS=-fprofile-instr-generate -fcoverage-mapping" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate" >/dev/null
targets=()
for pair in "$@"; do targets+=("fuzz_${pair%%=*}"); done
cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}" >/dev/null

cd "$top"
for pair in "$@"; do
  name=${pair%%=*} corpus=${pair#*=}
  bin="$dir/fuzz/fuzz_$name"
  rm -rf "$dir/profiles/$name" && mkdir -p "$dir/profiles/$name"
  LLVM_PROFILE_FILE="$dir/profiles/$name/%p.profraw" ASAN_OPTIONS=detect_leaks=0 \
    "$bin" -runs=0 -close_fd_mask=3 "$corpus" >/dev/null 2>&1 || true
  llvm-profdata merge -sparse "$dir/profiles/$name"/*.profraw -o "$dir/profiles/$name.profdata"
  echo "=== $name ($(find "$corpus" -type f | wc -l) inputs in $corpus)"
  # shellcheck disable=SC2086 # the glob is meant to expand
  llvm-cov report "$bin" -instr-profile="$dir/profiles/$name.profdata" $sources
done
