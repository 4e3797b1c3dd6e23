#!/usr/bin/env bash
# Runs the browser test of the demo page: installs playwright-core from the committed lock file
# into a folder of the build tree (once; later runs work offline), then drives Debian's chromium.
#   run-e2e.sh <module folder> <korvexd> <simulated backends folder> <artifacts folder>
# Exits 77 (skipped) only when chromium, node or npm is not installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
modules=$(realpath -m "$1")
chromium=${CHROMIUM:-/usr/bin/chromium}
for tool in "$chromium" node npm; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed (scripts/deps.sh test installs it)"
    exit 77
  fi
done
mkdir -p "$modules"
if ! cmp -s "$here/package-lock.json" "$modules/package-lock.json" ||
   [ ! -d "$modules/node_modules/playwright-core" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$modules/"
  (cd "$modules" && npm ci --no-audit --no-fund --prefer-offline --loglevel=error)
fi
export KORVEX_E2E_MODULES=$modules KORVEXD=$(realpath "$2") KORVEX_SIM_LIBDIR=$(realpath "$3")
export KORVEX_ARTIFACTS=$(realpath -m "$4")
export CHROMIUM=$chromium
exec node --test "$here/demo.e2e.mjs"
