#!/usr/bin/env bash
# Builds Vocalith's Debian package, vocalith_VERSION_ARCH.deb, in the repository's root (CPack, from
# the install rules; packaging/ holds the rest). Install it with: sudo apt install ./vocalith_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run package
cmake --preset run >/dev/null
cmake --build --preset run -j "$(nproc)"
rm -f vocalith_*.deb
# Made outside the build folder's own tree, so that a package test run there finds nothing stale.
out=build/run/deb
rm -rf "$out"
cpack --config build/run/CPackConfig.cmake -B "$out" >/dev/null
cp "$out"/vocalith_*.deb .
ls vocalith_*.deb
