#!/usr/bin/env bash
# Builds and runs every test: the normal build, then the sanitizer builds (ASan+UBSan, TSan),
# then each fuzz target for a fixed number of runs over its corpus (clang, libFuzzer).
# Each phase is announced with the seconds since the start, and the last line sums them up.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
last=$started
times=()
phase() {
  local now
  now=$(date +%s)
  [ -z "${current:-}" ] || times+=("$current $((now - last)) s")
  current=$1
  last=$now
  echo "=== $1 (at $((now - started)) s) ==="
}
phase "installing packages"
scripts/install-deps.sh run package test
phase "format check"
scripts/check-format.sh
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan tsan fuzz)
for preset in "${presets[@]}"; do
  phase "$preset: configure"
  cmake --preset "$preset" >/dev/null
  phase "$preset: build"
  cmake --build --preset "$preset" -j "$(nproc)"
  phase "$preset: tests"
  ctest --preset "$preset" -j 2
done
phase "done"
printf 'Time by phase: '
printf '%s; ' "${times[@]}"
echo "in all $(($(date +%s) - started)) s"
