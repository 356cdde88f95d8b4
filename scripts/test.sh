#!/usr/bin/env bash
# Builds and runs every test: the normal build, then the sanitizer builds (ASan+UBSan, TSan),
# then each fuzz target for a fixed number of runs over its corpus (clang, libFuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run package test
scripts/check-format.sh
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan tsan fuzz)
for preset in "${presets[@]}"; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
  ctest --preset "$preset" -j 2
done
