#!/usr/bin/env bash
# Builds Vocalith and starts it; arguments are passed to the application. Installs only what
# building and running needs: the tests' servers, compositors and tools come with scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
cmake --preset run >/dev/null
cmake --build --preset run -j "$(nproc)" --target vocalith
exec build/run/src/app/vocalith "$@"
