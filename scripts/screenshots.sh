#!/usr/bin/env bash
# Draws the HUD in each mode, the configuration window and the tray symbols on a private Xvfb
# display and saves them as PNG files in docs/screenshots/ (or the folder given).
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshots}
build=${VOCALITH_BUILD_DIR:-build/screenshots}
scripts/install-deps.sh run test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOCALITH_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target vocalith_ui_screenshots -j 2
# The tool starts and stops its own Xvfb and session bus.
"$build/tests/app/ui/vocalith_ui_screenshots" "$out"
