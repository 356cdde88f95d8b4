#!/usr/bin/env bash
# Builds Vocalith and starts it; arguments are passed to the application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target vocalith
exec build/default/src/app/vocalith "$@"
