#!/usr/bin/env bash
# Installs the desktop integration into a scratch prefix and checks what a desktop needs from
# it: valid desktop files, the vocalith:// handler, the icons and the autostart entry.
# Usage: check-packaging.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --component desktop --prefix "$scratch/usr" >/dev/null
share=$scratch/usr/share
launcher=$share/applications/app.vocalith.Vocalith.desktop
autostart=$share/vocalith/autostart/app.vocalith.Vocalith.desktop
for f in "$launcher" "$autostart" \
         "$share/icons/hicolor/scalable/apps/app.vocalith.Vocalith.svg" \
         "$share/icons/hicolor/symbolic/apps/app.vocalith.Vocalith-symbolic.svg"; do
  [ -s "$f" ] || fail "$f not installed"
done
desktop-file-validate "$launcher" || fail "launcher does not validate"
desktop-file-validate "$autostart" || fail "autostart entry does not validate"

value() { sed -n "s/^$2=//p" "$1"; }
[ "$(value "$launcher" Exec)" = "vocalith %u" ] || fail "launcher Exec"
[ "$(value "$launcher" MimeType)" = "x-scheme-handler/vocalith;" ] || fail "launcher does not handle vocalith://"
[ "$(value "$launcher" Icon)" = "app.vocalith.Vocalith" ] || fail "launcher icon"
[ "$(value "$autostart" Exec)" = "vocalith" ] || fail "autostart Exec"
[ -z "$(value "$autostart" MimeType)" ] || fail "the autostart entry must not claim the scheme"

# The icons are well-formed SVG.
for svg in "$share"/icons/hicolor/*/apps/*.svg; do
  /usr/bin/python3 -c 'import sys, xml.etree.ElementTree as t; r = t.parse(sys.argv[1]).getroot(); sys.exit(0 if r.tag.endswith("svg") else 1)' "$svg" \
    || fail "$svg is not SVG"
done
echo "packaging OK"
