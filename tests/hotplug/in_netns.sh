#!/bin/sh
# Runs a test in a network namespace of its own when the machine allows it. Uevents sent from
# user space then reach only the listeners in that namespace, never the korvexd of another test
# running at the same time. Elsewhere the test runs as it is.
if unshare --net true 2>/dev/null; then
    exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
