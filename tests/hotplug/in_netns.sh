#!/bin/sh
# Runs a test in a network namespace of its own when the machine allows it. Uevents sent from
# user space then reach only the listeners in that namespace, never the korvexd of another test
# running at the same time. Elsewhere the test runs as it is.
#
# A QtTest run that passed while skipping (no root, uevents refused) ends with status 77, which
# CTest reports as skipped instead of passed; its SKIP lines say why.
output=$(mktemp)
status=$(mktemp)
trap 'rm -f "$output" "$status"' EXIT
if unshare --net true 2>/dev/null; then
    { unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"; echo $? >"$status"; } 2>&1 |
        tee "$output"
else
    { "$@"; echo $? >"$status"; } 2>&1 | tee "$output"
fi
code=$(cat "$status")
if [ "$code" = 0 ] && grep -q '^SKIP   : ' "$output"; then
    exit 77
fi
exit "${code:-1}"
