#!/usr/bin/env bash
# Makes the .deb from a build folder and checks what a user gets from it: every file in its place,
# the desktop entries naming the installed program, the metadata validators and lintian clean, the
# man page rendering without warnings, the completions parsing, and the man page and completions
# covering every command `vocalith --help` names and every preference `vocalith config` lists.
# Usage: check-deb.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 || {
  cat "$scratch/cpack.log" >&2
  exit 1
}
debs=("$scratch"/out/vocalith_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single vocalith_*.deb" >&2; exit 1; }
deb=${debs[0]}
root=$scratch/root
dpkg-deb -x "$deb" "$root"

for path in usr/bin/vocalith \
            usr/libexec/vocalith/vocalith-cli usr/libexec/vocalith/vocalith-desktop \
            usr/libexec/vocalith/vocalith-audio-codec \
            usr/share/applications/app.vocalith.Vocalith.desktop \
            usr/share/vocalith/autostart/app.vocalith.Vocalith.desktop \
            usr/share/icons/hicolor/scalable/apps/app.vocalith.Vocalith.svg \
            usr/share/icons/hicolor/symbolic/apps/app.vocalith.Vocalith-symbolic.svg \
            usr/share/vocalith/sounds/chime.oga \
            usr/share/metainfo/app.vocalith.Vocalith.metainfo.xml \
            usr/share/man/man1/vocalith.1.gz \
            usr/share/doc/vocalith/copyright usr/share/doc/vocalith/changelog.gz \
            usr/share/bash-completion/completions/vocalith \
            usr/share/zsh/vendor-completions/_vocalith \
            usr/share/fish/vendor_completions.d/vocalith.fish; do
  [ -s "$root/$path" ] || fail "/$path is not in the package"
done
for program in usr/bin/vocalith usr/libexec/vocalith/vocalith-cli usr/libexec/vocalith/vocalith-desktop \
               usr/libexec/vocalith/vocalith-audio-codec; do
  [ -x "$root/$program" ] || fail "/$program is not executable"
done

# The control file: the libraries found by dpkg-shlibdeps and the QML modules loaded at run time.
control=$(dpkg-deb -f "$deb" Package Version Depends)
for expected in "Package: vocalith" "libqt6core6" "libpulse0" "qml6-module-qtquick-controls"; do
  [[ $control == *"$expected"* ]] || fail "control file lacks $expected"
done

# The entries run the installed program by its path, and the launcher takes vocalith:// URLs.
value() { sed -n "s/^$2=//p" "$1"; }
launcher=$root/usr/share/applications/app.vocalith.Vocalith.desktop
autostart=$root/usr/share/vocalith/autostart/app.vocalith.Vocalith.desktop
[ "$(value "$launcher" Exec)" = "/usr/bin/vocalith %u" ] || fail "launcher Exec: $(value "$launcher" Exec)"
[ "$(value "$launcher" MimeType)" = "x-scheme-handler/vocalith;" ] || fail "launcher does not take vocalith://"
[ "$(value "$autostart" Exec)" = "/usr/bin/vocalith" ] || fail "autostart Exec: $(value "$autostart" Exec)"
for entry in "$launcher" "$autostart"; do
  desktop-file-validate "$entry" || fail "$entry does not validate"
done
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/app.vocalith.Vocalith.metainfo.xml" \
  >"$scratch/appstream.log" 2>&1 || { cat "$scratch/appstream.log" >&2; fail "AppStream metadata does not validate"; }
grep -q '<release version="'"$(dpkg-deb -f "$deb" Version)"'"' "$root/usr/share/metainfo/app.vocalith.Vocalith.metainfo.xml" \
  || fail "AppStream metadata lacks this release"

# The man page renders without a warning.
manual=$root/usr/share/man/man1/vocalith.1.gz
gzip -t "$manual" "$root/usr/share/doc/vocalith/changelog.gz" || fail "a compressed file is damaged"
warnings=$(zcat "$manual" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)
[ -z "$warnings" ] || fail "the man page renders with warnings: $warnings"
page=$(zcat "$manual" | LC_ALL=C.UTF-8 MANWIDTH=100 groff -man -Tutf8 -P-cbou 2>/dev/null)

bash_completion=$root/usr/share/bash-completion/completions/vocalith
zsh_completion=$root/usr/share/zsh/vendor-completions/_vocalith
fish_completion=$root/usr/share/fish/vendor_completions.d/vocalith.fish
bash -n "$bash_completion" || fail "the bash completion does not parse"
for shell in zsh fish; do
  completion=${shell}_completion
  if command -v "$shell" >/dev/null; then
    "$shell" -n "${!completion}" || fail "the $shell completion does not parse"
  else
    fail "$shell is not installed (scripts/install-deps.sh test)"
  fi
done

# What the built program says it has, against the man page and the completions.
home=$scratch/home
mkdir -p "$home"
program=$build/src/app/vocalith
help=$(env -i HOME="$home" XDG_CONFIG_HOME="$home/.config" PATH=/usr/bin:/bin "$program" --help)
commands=$(sed -n 's/^ *\(usage:\)\? *vocalith \([a-z-]\+\).*/\2/p' <<<"$help" | sort -u)
commands+=" press release toggle"
preferences=$(env -i HOME="$home" XDG_CONFIG_HOME="$home/.config" PATH=/usr/bin:/bin "$program" config | sed 's/ = .*//')
[ -n "$preferences" ] || fail "vocalith config listed nothing"
for command in $commands; do
  grep -qE "^ {7}$command\b" <<<"$page" || grep -qE "^ {7}[a-z, ]*\b$command\b" <<<"$page" \
    || fail "the man page does not describe the command $command"
  for completion in "$bash_completion" "$zsh_completion" "$fish_completion"; do
    grep -qw -- "${command#--}" "$completion" || fail "$(basename "$completion") does not offer the command $command"
  done
done
for name in $preferences; do
  grep -qE "^ {7}$name$" <<<"$page" || fail "the man page does not describe the preference $name"
  for completion in "$bash_completion" "$zsh_completion" "$fish_completion"; do
    grep -q -- "$name" "$completion" || fail "$(basename "$completion") does not offer the preference $name"
  done
done

# lintian: no error (warnings are listed, and judged by whoever reads them).
lintian --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1 || true
cat "$scratch/lintian.log"
! grep -q '^E: ' "$scratch/lintian.log" || fail "lintian reports errors"

[ $failures -eq 0 ] || exit 1
echo "package OK: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"
