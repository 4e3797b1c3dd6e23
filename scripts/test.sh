#!/usr/bin/env bash
# Installs what the tests need, then builds and runs the whole suite twice:
# a normal build and an AddressSanitizer + UndefinedBehaviorSanitizer build,
# plus the fuzz targets (clang, libFuzzer) for a bounded time.
#
# Only the tests labelled sane_test_backend (they drive Debian's SANE "test" backend, whose
# reader thread can hang on a cancel, or still run when the backend is unloaded and crash the
# process) are run again, up to three times in all; every failed attempt is listed.
# Skipped tests are listed with their reasons; with CI=true a skipped test labelled
# must_run_on_ci fails the job.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh" test || exit 1
jobs=$(nproc)
status=0
retry_label=sane_test_backend

# Prints the skipped tests of a JUnit file with the SKIP lines of their output (or the
# message CTest gives); with a list of names, returns 1 when one of them was skipped.
report_skips() { # junit file, names that must not skip...
  python3 - "$@" <<'PY'
import sys, xml.etree.ElementTree as ET
junit, must = sys.argv[1], set(sys.argv[2:])
bad = 0
for case in ET.parse(junit).getroot().iter('testcase'):
    if case.get('status') != 'notrun' and case.find('skipped') is None:
        continue
    out = case.findtext('system-out') or ''
    lines = [l.strip() for l in out.splitlines()]
    reasons = [l for l in lines if l.startswith('SKIP')] or \
              [l for l in lines if 'skip' in l.lower() and not l.startswith('Totals:')]
    skipped = case.find('skipped')
    if not reasons and skipped is not None:
        reasons = [skipped.get('message') or 'no reason given']
    name = case.get('name')
    flag = ' (expected to run on CI)' if name in must else ''
    print(f"skipped: {name}{flag}: {' | '.join(reasons[:3]) or 'no reason given'}")
    bad |= name in must
sys.exit(1 if bad else 0)
PY
}

run_suite() { # name, build target ("all" or one), ctest label ("" for all), extra cmake args...
  local name=$1 target=$2 label=$3; shift 3
  local dir="$top/build/$name" result=0
  echo "=== $name build"
  cmake -S "$top" -B "$dir" "$@" >/dev/null || return 1
  cmake --build "$dir" -j"$jobs" --target "$target" || return 1
  echo "=== $name tests"
  local common=(--test-dir "$dir" --output-on-failure -j"$jobs" --timeout 600)
  if [ -n "$label" ]; then
    ctest "${common[@]}" -L "$label" --output-junit "$dir/junit-main.xml" || result=1
  else
    ctest "${common[@]}" -LE "$retry_label" --output-junit "$dir/junit-main.xml" || result=1
    echo "=== $name tests on Debian's SANE test backend (run again after a failure)"
    ctest "${common[@]}" -L "$retry_label" --repeat until-pass:3 \
      --output-junit "$dir/junit-retry.xml" | tee "$dir/retry.log"
    [ "${PIPESTATUS[0]}" -eq 0 ] || result=1
    echo "=== $name failed attempts run again:"
    grep -E '\*\*\*(Timeout|Failed|Exception)' "$dir/retry.log" | sed 's/^ */  /' || echo "  none"
  fi
  local must=()
  if [ "${CI:-}" = true ]; then
    mapfile -t must < <(ctest --test-dir "$dir" -N -L must_run_on_ci |
                        sed -n 's/^ *Test *#[0-9]*: *//p')
  fi
  echo "=== $name skipped tests:"
  local skips
  skips=$(for f in "$dir"/junit-main.xml "$dir"/junit-retry.xml; do
            [ -f "$f" ] && { report_skips "$f" "${must[@]}" || echo "MUST-RUN-SKIPPED"; }
          done)
  if [ -z "$(grep -v MUST-RUN-SKIPPED <<<"$skips")" ]; then echo "  none"; else grep -v MUST-RUN-SKIPPED <<<"$skips" | sed 's/^/  /'; fi
  if grep -q MUST-RUN-SKIPPED <<<"$skips"; then
    echo "=== $name: a test that CI is expected to run was skipped"
    result=1
  fi
  rm -f "$dir"/junit-main.xml "$dir"/junit-retry.xml
  return $result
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
