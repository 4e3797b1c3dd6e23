#!/usr/bin/env bash
# Checks web/ as an npm package: declarations generated from the JSDoc by tsc (installed from
# the committed lock file into a folder of the build tree), a tarball made by npm pack, installed
# into an empty folder and imported there, and a TypeScript consumer compiled with --strict
# against it. The package's version must be the service's.
#   run-package.sh <work folder> <service version>
# Exits 77 (skipped) only when node or npm is not installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
web=$(cd "$here/../../../web" && pwd)
work=$(realpath -m "$1")
version=$2
for tool in node npm; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is not installed (scripts/deps.sh test installs it)"
    exit 77
  fi
done
npm_quiet=(--no-audit --no-fund --loglevel=error)

# The compiler, once; later runs work offline.
tools="$work/tools"
mkdir -p "$tools"
if ! cmp -s "$web/package-lock.json" "$tools/package-lock.json" ||
   [ ! -x "$tools/node_modules/.bin/tsc" ]; then
  cp "$web/package.json" "$web/package-lock.json" "$tools/"
  (cd "$tools" && npm ci --ignore-scripts --prefer-offline "${npm_quiet[@]}")
fi
tsc="$tools/node_modules/.bin/tsc"

packaged=$(node -p "require('$web/package.json').version")
if [ "$packaged" != "$version" ]; then
  echo "FAIL: web/package.json has version $packaged, the service $version"
  exit 1
fi

# A copy of the package's sources, its declarations, and the tarball.
rm -rf "$work/stage" "$work/consumer" "$work/out"
mkdir -p "$work/stage" "$work/out" "$work/consumer"
(cd "$web" && tar --exclude=node_modules --exclude=types --exclude='*.tgz' -cf - .) |
  (cd "$work/stage" && tar -xf -)
"$tsc" -p "$work/stage/tsconfig.json"
tarball=$(cd "$work/stage" && npm pack --ignore-scripts --pack-destination "$work/out" "${npm_quiet[@]}" | tail -n1)
listing=$(tar -tzf "$work/out/$tarball")
for wanted in package/package.json package/korvex.js package/families.js package/types/korvex.d.ts \
              package/types/validate.d.ts package/README.md; do
  grep -qx "$wanted" <<<"$listing" || { echo "FAIL: $wanted missing from $tarball"; exit 1; }
done
if grep -q -e '^package/demo/' -e 'serve.py' -e 'tsconfig' <<<"$listing"; then
  echo "FAIL: $tarball carries files that are not the client's"; exit 1
fi

# Installed into an empty folder, without a network: the package has no dependencies.
cd "$work/consumer"
printf '{"name": "consumer", "private": true, "type": "module"}\n' >package.json
npm install --offline "${npm_quiet[@]}" "$work/out/$tarball"
node --input-type=module -e "
  import {KorvexClient, messageFor, FAMILIES} from 'korvex-client';
  const client = new KorvexClient('ws://127.0.0.1:1', {lang: 'zh'});
  if (client.lang !== 'zh' || messageFor(8, 'en') !== \"The scanner's cover is open. Close the cover.\" ||
      FAMILIES.length !== 3) process.exit(1);
  console.log('imported korvex-client');"

# The TypeScript consumer, with the strictest checks.
cp "$here/consumer.ts" .
"$tsc" --strict --noEmit --target ES2022 --module NodeNext --moduleResolution NodeNext \
  --lib ES2022,DOM consumer.ts
echo "korvex-client $version: packed as $tarball, installed, imported, consumer compiled with --strict"
