#!/bin/sh
# Builds the Debian packages, installs them on this machine, starts and stops the service the
# way the toolbox does, and removes the packages again.
#   package_test.sh <build dir> <korvexd path or ""> <version>
set -u
bindir=$1
daemon=$2
version=$3
app=/opt/apps/korvex

if [ "$(id -u)" != 0 ]; then
    echo "SKIP: installing a package needs root"
    exit 77
fi
if [ -z "$daemon" ] || [ ! -x "$daemon" ]; then
    echo "SKIP: korvexd is not built, so the package would be incomplete"
    exit 77
fi
for pkg in korvex korvex-sim; do
    if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed'; then
        echo "SKIP: $pkg is already installed here; this test leaves it alone"
        exit 77
    fi
done
if [ -e "$app" ]; then
    echo "SKIP: $app exists already; this test leaves it alone"
    exit 77
fi

work=$(mktemp -d)
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# Process ids of korvexd run from the installed folder (other tests may run their own).
installed_pids() {
    for pid in $(pidof korvexd); do
        case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in
        "$app/korvexd" | "$app/korvexd (deleted)") printf '%s ' "$pid" ;;
        esac
    done
}

cleanup() {
    pids=$(installed_pids)
    [ -n "$pids" ] && kill -9 $pids
    dpkg -r korvex-sim korvex >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Same check as the toolbox's "检查web api服务" button.
toolbox_version() {
    sh -c "dpkg -l korvex |grep ii | awk '/korvex/ {print \$3}'" 2>/dev/null
}

# Starts the service as the toolbox does: through "sh -c", reading all of its output, which
# only ends when nothing holds the output pipe open any more.
start_like_toolbox() {
    timeout 30 sh -c "sh $app/startsvr.sh" >"$work/start.out" 2>&1
}

if ! cpack -G DEB --config "$bindir/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack could not build the packages"
    exit 1
fi
deb="$work/pkg/korvex_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$work/pkg"; echo "FAIL: no $deb"; exit 1; }

[ -z "$(toolbox_version)" ] || fail "the check reports korvex before it is installed"
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; echo "FAIL: dpkg -i"; exit 1; }
[ "$(toolbox_version)" = "$version" ] || fail "the check printed '$(toolbox_version)', not $version"

for f in "$app/korvexd" "$app/korvextool" "$app/startsvr.sh"; do
    [ -x "$f" ] || fail "$f is not installed as a program"
done
[ -f /usr/share/applications/korvextool.desktop ] || fail "no desktop entry"
[ -f /usr/lib/systemd/user/korvexd.service ] || fail "no systemd user unit"
if ls /etc/systemd/user/*.wants/korvexd.service >/dev/null 2>&1; then
    fail "the user unit is enabled by the install"
fi
if dpkg -L korvex | grep -q 'libsane-\|sane.d'; then
    fail "the korvex package carries simulated scanners"
fi

# A private home with a free port, and no SANE backends to probe.
export HOME="$work/home"
export SANE_CONFIG_DIR="$work/sane"
mkdir -p "$HOME/.korvex" "$HOME/.config/com.orvane.kzm.korvex" "$SANE_CONFIG_DIR"
: >"$SANE_CONFIG_DIR/dll.conf"
# The service listens on Port and Port+1: find two free ports in a row.
port=$(python3 - <<'EOF'
import socket
for _ in range(200):
    a = socket.socket()
    a.bind(("", 0))
    port = a.getsockname()[1]
    b = socket.socket()
    try:
        b.bind(("", port + 1))
    except OSError:
        continue
    finally:
        b.close()
        a.close()
    print(port)
    break
EOF
)
for dir in "$HOME/.korvex" "$HOME/.config/com.orvane.kzm.korvex"; do
    printf '[System]\nPort=%s\n' "$port" >"$dir/Config.ini"
done

start_like_toolbox || { cat "$work/start.out"; fail "the start script failed or did not return"; }
first=$(installed_pids)
[ -n "$first" ] || fail "pidof korvexd does not find the started service"
start_like_toolbox || fail "the second start failed"
[ "$(installed_pids)" = "$first" ] || fail "a second start changed the instances: '$first' -> '$(installed_pids)'"
[ "$(echo $first | wc -w)" = 1 ] || fail "more than one instance: $first"
for pid in $first; do
    # Detached: the service leads a session of its own, apart from the caller's.
    [ "$(awk '{print $6}' "/proc/$pid/stat")" = "$pid" ] || fail "korvexd shares its caller's session"
done
[ -f "$HOME/.korvex/Log/korvexd.out" ] ||
    fail "no output file in the log folder"

# The toolbox's stop: "kill -9" with the numbers pidof printed (here only our own instance).
if [ -n "$first" ]; then
    kill -9 $first
    tries=0
    while [ -n "$(installed_pids)" ] && [ $tries -lt 50 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    [ -z "$(installed_pids)" ] || fail "the service still runs after kill -9"
fi

# Two starts at the same moment still make one instance.
start_like_toolbox &
start_like_toolbox
wait
[ "$(installed_pids | wc -w)" = 1 ] || fail "two starts at once made '$(installed_pids)'"

pids=$(installed_pids)
[ -n "$pids" ] && kill -9 $pids
dpkg -r korvex >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r korvex"; }
[ -z "$(toolbox_version)" ] || fail "the check still reports korvex after removal"
[ ! -e "$app/korvexd" ] || fail "$app/korvexd is left after removal"

sim="$work/pkg/korvex-sim_${version}_$(dpkg --print-architecture).deb"
if [ -f "$sim" ]; then
    dpkg -i "$sim" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i korvex-sim"; }
    for backend in dudiv vuvud kzmss; do
        grep -qx "$backend" /etc/sane.d/dll.d/korvex-sim || fail "$backend is not enabled for libsane"
    done
    dpkg -L korvex-sim | grep -q '/sane/libsane-.*\.so\.1$' || fail "korvex-sim carries no backend"
    dpkg -r korvex-sim >"$work/dpkg.log" 2>&1 || fail "dpkg -r korvex-sim"
    [ ! -e /etc/sane.d/dll.d/korvex-sim ] || fail "the dll.d entry is left after removal"
else
    echo "note: no korvex-sim package (the simulated scanners are not built)"
fi

[ $failed = 0 ] && echo "PASS: korvex $version built, installed, started, stopped and removed"
exit $failed
