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
# The entries name the installed program, wherever it was installed.
[ "$(value "$launcher" Exec)" = "$scratch/usr/bin/vocalith %u" ] || fail "launcher Exec"
[ "$(value "$launcher" MimeType)" = "x-scheme-handler/vocalith;" ] || fail "launcher does not handle vocalith://"
[ "$(value "$launcher" Icon)" = "app.vocalith.Vocalith" ] || fail "launcher icon"
[ "$(value "$autostart" Exec)" = "$scratch/usr/bin/vocalith" ] || fail "autostart Exec"
[ -z "$(value "$autostart" MimeType)" ] || fail "the autostart entry must not claim the scheme"

# Under a prefix that needs quoting the entries still name that program, quoted.
spaced="$scratch/my \$apps"
cmake --install "$build" --component desktop --prefix "$spaced/usr" >/dev/null
for entry in "$spaced/usr/share/applications/app.vocalith.Vocalith.desktop" \
             "$spaced/usr/share/vocalith/autostart/app.vocalith.Vocalith.desktop"; do
  desktop-file-validate "$entry" || fail "$entry does not validate"
  exec=$(value "$entry" Exec)
  [ "${exec% %u}" = "\"$scratch/my \\\\\$apps/usr/bin/vocalith\"" ] || fail "Exec under a quoted prefix: $exec"
  [ "$(value "$entry" TryExec)" = "$spaced/usr/bin/vocalith" ] || fail "TryExec under a quoted prefix"
done

# The icons are well-formed SVG.
for svg in "$share"/icons/hicolor/*/apps/*.svg; do
  /usr/bin/python3 -c 'import sys, xml.etree.ElementTree as t; r = t.parse(sys.argv[1]).getroot(); sys.exit(0 if r.tag.endswith("svg") else 1)' "$svg" \
    || fail "$svg is not SVG"
done
echo "packaging OK"
