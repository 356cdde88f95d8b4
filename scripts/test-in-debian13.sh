#!/usr/bin/env bash
# Builds the default preset and runs its tests in a Debian 13 ("trixie") root, as root on a Debian host.
#   scripts/test-in-debian13.sh [--no-install] [--tests REGEX] [ROOT]
# ROOT (default /work/roots/trixie) is made with debootstrap on the first run and kept: its packages, apt
# cache, ccache and build folder make later runs incremental. The working tree (tracked files and new ones
# not ignored) is copied to /vocalith inside it. --no-install skips scripts/install-deps.sh, for a root
# whose packages were installed by other means; --tests runs only the tests whose names match REGEX.
set -euo pipefail
install=1
tests=
while [ $# -gt 0 ]; do
  case "$1" in
    --no-install) install=0; shift ;;
    --tests) tests=$2; shift 2 ;;
    *) break ;;
  esac
done
root=$(realpath -m "${1:-/work/roots/trixie}")
repo=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "Run as root: debootstrap, mount and chroot need it." >&2; exit 1; }

started=$(date +%s)
phase() { echo "=== $1 ($(($(date +%s) - started)) s) ===" >&2; }

# An interrupted debootstrap leaves its own folder behind; such a root is made again.
if [ ! -x "$root/usr/bin/apt-get" ] || [ -d "$root/debootstrap" ]; then
  phase "debootstrap into $root"
  command -v debootstrap >/dev/null || { apt-get update -qq && apt-get install -y -qq debootstrap >&2; }
  rm -rf "$root"
  mkdir -p "$root"
  debootstrap --variant=minbase trixie "$root" http://deb.debian.org/debian >&2
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"

mounts=()
cleanup() {
  # Whatever the tests left running inside the root holds its mounts.
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -9 "${p#/proc/}" 2>/dev/null
  done
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount -R "${mounts[i]}" 2>/dev/null || umount -R -l "${mounts[i]}" || true
  done
}
trap cleanup EXIT
trap "exit 130" INT TERM
bind() {
  mount --rbind "$1" "$2"
  mount --make-rslave "$2"
  mounts+=("$2")
}
# The root is a mount point of its own, so that `unshare -m` inside it can make its mounts private.
bind "$root" "$root"
mount -t proc proc "$root/proc"
mounts+=("$root/proc")
bind /dev "$root/dev"
bind /sys "$root/sys"

phase "copying the working tree to $root/vocalith"
mkdir -p "$root/vocalith"
find "$root/vocalith" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
# The copies get the time of copying: a source older than its object from an earlier run would
# otherwise be taken as built (ccache keeps the rebuild of what did not change cheap).
(cd "$repo" && git ls-files -z --cached --others --exclude-standard | tar --null --ignore-failed-read -T - -cf -) | tar -m -xf - -C "$root/vocalith"

inside() {
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive /bin/bash -c "cd /vocalith && $1"
}
if [ $install -eq 1 ]; then
  phase "installing packages"
  inside "scripts/install-deps.sh run package test"
fi
phase "configure and build (default preset)"
inside "cmake --preset default >/dev/null && cmake --build --preset default -j 2"
phase "tests (default preset)"
status=0
inside "ctest --preset default -j 2 --output-on-failure ${tests:+-R '$tests'}" || status=$?
phase "done, ctest exit status $status"
exit $status
