#!/usr/bin/env bash
# Installs the Debian packages of the named sets (scripts/deps/SET/*.txt) that are not installed yet:
#   run      building and running Vocalith
#   package  making the .deb (scripts/package.sh)
#   test     what the tests add: servers, compositors, portals, the fuzzing compiler, the checkers
# A line may offer alternatives, "python3-pocketsphinx | pocketsphinx": the first that is installed or that this
# release's archive has is taken, so one list serves Debian 12 and 13.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

usage() {
  echo "usage: $0 SET... (sets: $(cd "$here/deps" && echo */ | tr -d /))" >&2
  exit 2
}
[ $# -gt 0 ] || usage
files=()
for set in "$@"; do
  [[ $set =~ ^[a-z]+$ && -d $here/deps/$set ]] || usage
  files+=("$here/deps/$set"/*.txt)
done

# One entry per line of alternatives ("a|b"); a line without "|" may name several packages.
mapfile -t groups < <(cat "${files[@]}" | sed 's/#.*//' | awk '
  /\|/ { gsub(/[ \t]/, ""); print; next }
  { for (i = 1; i <= NF; i++) print $i }' | sed '/^$/d' | sort -u)

installed() { [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) == *'install ok installed'* ]]; }
# A candidate version: "(none)" when no source of this release has the package.
available() { [[ $(apt-cache policy "$1" 2>/dev/null) =~ Candidate:\ [^\(] ]]; }

unmet=()
for group in "${groups[@]}"; do
  met=false
  IFS='|' read -ra names <<<"$group"
  for name in "${names[@]}"; do
    if installed "$name"; then met=true; break; fi
  done
  $met || unmet+=("$group")
done
[ ${#unmet[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
missing=()
for group in "${unmet[@]}"; do
  IFS='|' read -ra names <<<"$group"
  chosen=""
  for name in "${names[@]}"; do
    if available "$name"; then chosen=$name; break; fi
  done
  if [ -z "$chosen" ]; then
    echo "None of these is in this release's archive: ${names[*]}" >&2
    exit 1
  fi
  missing+=("$chosen")
done
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
echo "Installing: ${missing[*]}" >&2
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
