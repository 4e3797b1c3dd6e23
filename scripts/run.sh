#!/usr/bin/env bash
# Installs what the service needs, builds it and runs korvexd in the foreground.
#   KORVEX_REAL_DRIVERS=1 scripts/run.sh   runs it on the installed SANE drivers instead of
#                                          the simulated scanners.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh" run
dir="$top/build/run"
cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_TESTS=OFF -DKORVEX_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)"
echo "korvexd: ws://localhost:23165 (wss:// on 23166 once a certificate is set); Ctrl-C stops it"
exec "$dir/service/korvexd"
