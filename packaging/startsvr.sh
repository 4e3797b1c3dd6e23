#!/bin/sh
# Starts korvexd for the calling user, detached from the caller, unless it already runs.
# Its own output goes to the log folder of the user's settings directory.
dir=$(cd "$(dirname "$0")" && pwd -P)
daemon="$dir/korvexd"
uid=$(id -u)
[ -n "${HOME:-}" ] || HOME=$(getent passwd "$uid" | cut -d: -f6)

# The same settings directory rule as the service and the toolbox.
if [ "$(lsb_release -is 2>/dev/null)" = Uos ]; then
    settings="$HOME/.config/com.orvane.kzm.korvex"
else
    settings="$HOME/.korvex"
fi
mkdir -p "$settings/Log" || exit 1

# True when this user already runs this korvexd.
running() {
    for pid in $(pidof korvexd); do
        if [ "$(stat -c %u "/proc/$pid" 2>/dev/null)" = "$uid" ] &&
            [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$daemon" ]; then
            return 0
        fi
    done
    return 1
}

# Two starts at once must not both find the service missing.
exec 9>"$settings/Log/.startsvr.lock"
flock -w 30 9 || exit 1

if running; then
    echo "korvexd already runs"
    exit 0
fi

# Past one megabyte the output file is rotated; one older file is kept.
out="$settings/Log/korvexd.out"
if [ -f "$out" ] && [ "$(stat -c %s "$out")" -gt 1048576 ]; then
    mv -f "$out" "$out.1"
fi

cd "$HOME" || cd /
# New session, no terminal, no inherited pipes: the caller may wait for this script's output.
setsid -f nohup "$daemon" >>"$out" 2>&1 </dev/null 9>&-

# Return once the process is visible, so a "pidof korvexd" right after finds it.
tries=0
while [ $tries -lt 50 ]; do
    if running; then
        echo "korvexd started"
        exit 0
    fi
    sleep 0.1
    tries=$((tries + 1))
done
echo "korvexd did not start, see $out" >&2
exit 1
