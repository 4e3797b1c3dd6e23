#!/usr/bin/env bash
# Installs what the service needs, builds it and runs korvexd in the foreground, on simulated
# scanners (one of each supported family, set up in build/run/sim-sane.d; see sim/README.md),
# and serves the demo web page on localhost while korvexd runs. Run it as your desktop user:
# korvexd is a per-user service. Only the package installation asks for sudo.
#   KORVEX_WEB_PORT=8081 scripts/run.sh    serves the page on another port (default 8080).
#   KORVEX_REAL_DRIVERS=1 scripts/run.sh   runs it on the installed SANE drivers instead of
#                                          the simulated scanners.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

# Started with sudo: install as root, then go on as the user who ran sudo.
if [ "$(id -u)" = 0 ] && [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ]; then
  bash "$top/scripts/deps.sh" run
  echo "run.sh: korvexd is a per-user service: it runs as $SUDO_USER, not as root"
  exec sudo -u "$SUDO_USER" -H env KORVEX_DEPS_CHECKED=1 \
    ${KORVEX_WEB_PORT:+KORVEX_WEB_PORT=$KORVEX_WEB_PORT} \
    ${KORVEX_REAL_DRIVERS:+KORVEX_REAL_DRIVERS=$KORVEX_REAL_DRIVERS} bash "$0" "$@"
fi
if [ "$(id -u)" = 0 ]; then
  echo "run.sh: running as root: korvexd is a per-user service and serves root's home ($HOME); run it as your desktop user instead"
fi
[ "${KORVEX_DEPS_CHECKED:-0}" = 1 ] || bash "$top/scripts/deps.sh" run

dir="$top/build/run"
cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_TESTS=OFF -DKORVEX_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)"
if [ "${KORVEX_REAL_DRIVERS:-0}" != 1 ]; then
  # The simulated scanners: libsane reads dll.conf and the behaviour files from this folder and
  # finds the backends on LD_LIBRARY_PATH. Files that exist already are kept, so edits survive.
  sane_dir="$dir/sim-sane.d"
  mkdir -p "$sane_dir"
  [ -f "$sane_dir/dll.conf" ] || printf 'dudiv\nvuvud\nkzmss\n' >"$sane_dir/dll.conf"
  for fam in dudiv:DV6140-01 vuvud:VU3100-01 kzmss:QV210-01; do
    conf="$sane_dir/${fam%%:*}.conf"
    [ -f "$conf" ] || printf 'device = %s\nsheets = 5\nspeed = 60\nrecord = %s.record\n' \
      "${fam#*:}" "${fam%%:*}" >"$conf"
  done
  export SANE_CONFIG_DIR="$sane_dir"
  export LD_LIBRARY_PATH="$dir/sim/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
  echo "korvexd: simulated scanners, behaviour files in $sane_dir"
fi

# Where korvexd will listen, read from this user's Config.ini as the service reads it.
. "$top/scripts/addresses.sh"
korvex_addresses "$dir/service/korvexd"
echo "korvexd: $KORVEX_WS_URL (Port in $KORVEX_CONFIG); Ctrl-C stops it"
echo "$KORVEX_WSS_NOTE"
# The demo page, served for as long as korvexd runs, pointed at that address; it prints the
# page's address. Its request log goes to a file.
python3 "$top/web/serve.py" --port "${KORVEX_WEB_PORT:-8080}" --ws "$KORVEX_WS_URL" 2>"$dir/web.log" &
web_pid=$!
trap 'kill "$web_pid" 2>/dev/null || true' EXIT
"$dir/service/korvexd"
