#!/bin/sh
# Builds the Debian packages and installs them on this machine one at a time: "korvex" and the
# Uos layout "com.orvane.kzm.korvex" are started and stopped the way the toolbox does (the Uos
# one by the toolbox's own buttons), "korvex-sim" is enabled for libsane; each is removed again.
# How the packages stand against each other and against scanner drivers is tried in a private
# dpkg root that shares nothing with this machine's packages.
#   package_test.sh <build dir> <korvexd path or ""> <version> <toolbox driver path or "">
set -u
bindir=$1
daemon=$2
version=$3
driver=${4:-}
app=/opt/apps/korvex
uos=com.orvane.kzm.korvex
uos_app=/opt/apps/$uos/files

if [ "$(id -u)" != 0 ]; then
    echo "SKIP: installing a package needs root"
    exit 77
fi
if [ -z "$daemon" ] || [ ! -x "$daemon" ]; then
    echo "SKIP: korvexd is not built, so the package would be incomplete"
    exit 77
fi
if [ -z "$driver" ] || [ ! -x "$driver" ]; then
    echo "SKIP: the toolbox is not built, so the package would be incomplete"
    exit 77
fi
# One run at a time on this machine, also across build folders and checkouts: the packages
# replace each other, and each run removes what it installed. The services started here do not
# inherit the lock.
exec 8>/run/lock/korvex-package-test.lock
if ! flock -w 200 8; then
    echo "SKIP: another package test keeps this machine's packages busy"
    exit 77
fi
for pkg in korvex korvex-sim $uos; do
    if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed'; then
        echo "SKIP: $pkg is already installed here; this test leaves it alone"
        exit 77
    fi
done
for dir in "$app" "/opt/apps/$uos"; do
    if [ -e "$dir" ]; then
        echo "SKIP: $dir exists already; this test leaves it alone"
        exit 77
    fi
done

work=$(mktemp -d)
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# Process ids of korvexd run from an installed folder, by default /opt/apps/korvex (other tests
# may run their own).
installed_pids() {
    dir=${1:-$app}
    for pid in $(pidof korvexd); do
        is_installed "$dir" "$pid" || continue
        # A child the service forked to start a helper program (lsusb) is still korvexd until
        # its exec: it is not a second service.
        parent=$(awk '/^PPid:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
        [ -n "$parent" ] && is_installed "$dir" "$parent" && continue
        printf '%s ' "$pid"
    done
}
is_installed() {
    case "$(readlink "/proc/$2/exe" 2>/dev/null)" in
    "$1/korvexd" | "$1/korvexd (deleted)") return 0 ;;
    esac
    return 1
}

cleanup() {
    pids=$(echo $(installed_pids) $(installed_pids "$uos_app"))
    [ -n "$pids" ] && kill -9 $pids
    dpkg -r korvex-sim korvex $uos >/dev/null 2>&1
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
    timeout 30 sh -c "sh $app/startsvr.sh" >"$work/start.out" 2>&1 8>&-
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

# --- The Uos layout, checked, started, restarted and stopped by the toolbox's buttons on a
# machine whose lsb_release says Uos, with the real dpkg and the installed start script.
uos_deb="$work/pkg/${uos}_${version}_$(dpkg --print-architecture).deb"
stubs="$work/stubs"
mkdir -p "$stubs" "$work/runtime"
chmod 700 "$work/runtime"
cat >"$stubs/lsb_release" <<'STUB'
#!/bin/sh
# Uos: "lsb_release -i" for the programs, "lsb_release -is" for the start script.
case "$*" in
*s*) echo Uos ;;
*) printf 'Distributor ID:\tUos\n' ;;
esac
STUB
# The toolbox kills whatever pidof prints: it must see only the service of the package under
# test, never another korvexd on this machine.
cat >"$stubs/pidof" <<STUB
#!/bin/sh
pids=
for pid in \$($(command -v pidof) "\$@"); do
    case "\$(readlink "/proc/\$pid/exe" 2>/dev/null)" in
    "$uos_app/korvexd" | "$uos_app/korvexd (deleted)") pids="\$pids \$pid" ;;
    esac
done
[ -z "\$pids" ] || echo \$pids
STUB
chmod +x "$stubs/lsb_release" "$stubs/pidof"

# Clicks the named buttons of the toolbox; prints one line per message box ("I:text").
toolbox() {
    PATH="$stubs:$PATH" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen \
        ASAN_OPTIONS=detect_leaks=0 \
        timeout 120 "$driver" "$@" 2>>"$work/toolbox.err" 8>&-
}
# Fails unless the boxes shown were the expected lines.
check_boxes() {
    what=$1
    got=$2
    shift 2
    expected=$(printf '%s\n' "$@")
    [ "$got" = "$expected" ] || fail "$what: the toolbox showed [$got], not [$expected]"
}

check_boxes "check before install" "$(toolbox btnApiServ)" "C:未安装web api。"
dpkg -i "$uos_deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i $uos"; }
for f in "$uos_app/korvexd" "$uos_app/korvextool" "$uos_app/startsvr.sh"; do
    [ -x "$f" ] || fail "$f is not installed as a program"
done
grep -q "\"appid\": \"$uos\"" "/opt/apps/$uos/info" || fail "no Uos application description"
grep -qx "Exec=$uos_app/korvextool" "/usr/share/applications/$uos.desktop" ||
    fail "the desktop entry does not start $uos_app/korvextool"
grep -qx "ExecStart=$uos_app/korvexd" /usr/lib/systemd/user/korvexd.service ||
    fail "the user unit does not start $uos_app/korvexd"
[ ! -e "$app" ] || fail "the Uos package installs $app"

check_boxes "check and start" "$(toolbox btnApiServ btnStartServ)" \
    "I:已安装web api。版本：$version" "I:启动web api服务成功"
first=$(installed_pids "$uos_app")
[ "$(echo $first | wc -w)" = 1 ] || fail "the start button made '$first'"
# The service and its start script chose the Uos settings folder.
[ -f "$HOME/.config/$uos/Log/korvexd.out" ] || fail "no output file in the Uos log folder"

check_boxes "restart" "$(toolbox btnStartServ)" \
    "Q:web api服务正在运行，是否要重新启动？" "I:启动web api服务成功"
second=$(installed_pids "$uos_app")
[ "$(echo $second | wc -w)" = 1 ] && [ "$second" != "$first" ] ||
    fail "the restart left '$second' (before: '$first')"

check_boxes "stop" "$(toolbox btnStopServ)" "Q:是否要停止web api服务？" "I:已停止web api服务"
tries=0
while [ -n "$(installed_pids "$uos_app")" ] && [ $tries -lt 50 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
[ -z "$(installed_pids "$uos_app")" ] || fail "the stop button left the service running"

dpkg -r $uos >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r $uos"; }
check_boxes "check after removal" "$(toolbox btnApiServ)" "C:未安装web api。"
[ ! -e "/opt/apps/$uos" ] || fail "/opt/apps/$uos is left after removal"
if [ -s "$work/toolbox.err" ]; then
    echo "toolbox diagnostics:"
    cat "$work/toolbox.err"
fi

# --- The packages against each other and against drivers, in a private dpkg root: maintainer
# scripts run without chroot (and see that root in DPKG_ROOT), dependencies are not there.
alt="$work/root"
mkdir -p "$alt/var/lib/dpkg/info" "$alt/var/lib/dpkg/updates" "$alt/var/lib/dpkg/triggers"
: >"$alt/var/lib/dpkg/status"
: >"$alt/var/lib/dpkg/available"
alt_dpkg() {
    echo "== dpkg $*" >>"$work/alt.log"
    dpkg --root="$alt" --force-script-chrootless --force-depends "$@" >>"$work/alt.log" 2>&1
}
# The packages installed in that root, by name.
alt_installed() {
    dpkg-query --admindir="$alt/var/lib/dpkg" -W -f='${db:Status-Abbrev} ${Package}\n' \
        2>/dev/null | awk '$1 == "ii" {printf "%s ", $2}'
}

alt_dpkg -i "$deb" || fail "korvex does not install in a private root"
alt_dpkg -i "$uos_deb" || fail "$uos does not replace korvex"
[ "$(alt_installed)" = "$uos " ] || fail "after installing $uos over korvex: $(alt_installed)"
[ ! -e "$alt$app" ] && [ -x "$alt$uos_app/korvexd" ] || fail "the layouts are mixed after the switch"
alt_dpkg -i "$deb" || fail "korvex does not replace $uos"
[ "$(alt_installed)" = "korvex " ] || fail "after installing korvex over $uos: $(alt_installed)"
[ ! -e "$alt/opt/apps/$uos" ] || fail "/opt/apps/$uos is left after the switch back"
alt_dpkg -r korvex

if [ -f "$sim" ]; then
    sane_dir=$(dpkg-deb -c "$sim" | sed -n 's|.* \./\(.*/sane\)/libsane-dudiv\.so\.1$|\1|p')
    # A maker's driver package; its library lives in a folder of its own here, so that only the
    # package relation keeps the two apart.
    mkdir -p "$work/kzmfs/DEBIAN" "$work/kzmfs/opt/kzmfs"
    echo "the real dudiv driver" >"$work/kzmfs/opt/kzmfs/libsane-dudiv.so.1"
    printf '%s\n' "Package: kzmfs" "Version: 3.2.1" "Architecture: all" \
        "Maintainer: test <test@localhost>" "Description: kx scanner driver (dudiv)" \
        >"$work/kzmfs/DEBIAN/control"
    dpkg-deb --build "$work/kzmfs" "$work/kzmfs.deb" >>"$work/alt.log" 2>&1

    alt_dpkg -i "$work/kzmfs.deb" || fail "the driver stand-in does not install"
    alt_dpkg -i "$sim" && fail "korvex-sim installs beside the driver package kzmfs"
    alt_dpkg -r kzmfs

    # A driver copied in by hand (or by an installer script): no package owns it.
    mkdir -p "$alt/$sane_dir"
    echo "a copied kzmss driver" >"$alt/$sane_dir/libsane-kzmss.so.1"
    alt_dpkg -i "$sim" && fail "korvex-sim installs over a driver that no package owns"
    [ "$(cat "$alt/$sane_dir/libsane-kzmss.so.1")" = "a copied kzmss driver" ] ||
        fail "korvex-sim replaced the copied driver"
    [ -z "$(alt_installed)" ] || fail "korvex-sim is installed after its refusal: $(alt_installed)"
    rm -f "$alt/$sane_dir/libsane-kzmss.so.1"

    alt_dpkg -i "$sim" || fail "korvex-sim does not install where no driver is"
    alt_dpkg -i "$sim" || fail "korvex-sim does not install over itself"
    alt_dpkg -i "$work/kzmfs.deb" && fail "the driver package installs beside korvex-sim"
    [ "$(alt_installed)" = "korvex-sim " ] || fail "after the refused driver: $(alt_installed)"
fi
[ $failed = 0 ] || { echo "private root log:"; cat "$work/alt.log"; }

[ $failed = 0 ] && echo "PASS: korvex, $uos and korvex-sim $version built, installed, started, stopped and removed"
exit $failed
