#!/usr/bin/env bash
# Builds Kelvane's Debian package: kelvane_<version>_<arch>.deb in the build folder, its
# dependencies found by dpkg-shlibdeps from the installed programs.
#   scripts/package.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" >&2
rm -f "$build"/kelvane_*.deb
(cd "$build" && cpack -G DEB >&2)
deb=$(ls -t "$build"/kelvane_*.deb | head -n 1)
echo "$deb"
