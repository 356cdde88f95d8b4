#!/usr/bin/env bash
# Draws the HUD in each mode, the configuration window and the tray symbols on a private Xvfb
# display and saves them as PNG files in docs/screenshots/ (or the folder given); then the
# window's Setup and Preferences pages in English and German, light and dark, at scale 1 and 2,
# in docs/screenshots/window/LANGUAGE-SCHEME-SCALEx/.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshots}
build=${VOCALITH_BUILD_DIR:-build/screenshots}
scripts/install-deps.sh run test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOCALITH_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target vocalith_ui_screenshots -j 2
tool="$build/tests/app/ui/vocalith_ui_screenshots"
# The tool starts and stops its own Xvfb and session bus.
LANGUAGE=en LANG=C.UTF-8 "$tool" "$out"
for language in en de; do
  for scheme in light dark; do
    for scale in 1 2; do
      options=(windows)
      [ "$scheme" = dark ] && options+=(dark)
      LANGUAGE=$language LANG=C.UTF-8 LC_ALL= LC_MESSAGES= QT_SCALE_FACTOR=$scale \
        "$tool" "$out/window/$language-$scheme-${scale}x" "${options[@]}"
    done
  done
done
