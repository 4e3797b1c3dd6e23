#!/usr/bin/env bash
# Installs the Debian packages korvex needs. Idempotent: apt is asked only for what is missing.
# Runs as root or as a user with sudo rights: only apt-get is run with sudo, and it says so.
#   deps.sh run   - what building and running the service needs
#   deps.sh test  - that plus the independent readers and tools the test suite uses
set -euo pipefail
want=(cmake make g++ pkg-config qtbase5-dev libqt5websockets5-dev libtiff-dev libpng-dev
      libjpeg-dev libdeflate-dev zlib1g-dev libsane-dev libsane1 openssl python3)
if [ "${1:-run}" = test ]; then
  want+=(clang libclang-rt-14-dev graphicsmagick qpdf poppler-utils python3-pil
         python3-websockets xvfb xauth nodejs iproute2 dpkg-dev file fonts-wqy-microhei
         chromium)
  # The browser test installs its driver from npm; Debian ships npm apart from nodejs.
  command -v npm >/dev/null || want+=(npm)
fi
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0

as_root=()
if [ "$(id -u)" != 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "deps.sh: missing packages: ${missing[*]}; run this as root or install sudo" >&2
    exit 1
  fi
  echo "deps.sh: installing ${missing[*]} with sudo apt-get (sudo may ask for your password)"
  as_root=(sudo)
fi
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
# Never pull in recommended packages: libsane1 recommends a frontend package we must not have.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y --no-install-recommends "${missing[@]}"
