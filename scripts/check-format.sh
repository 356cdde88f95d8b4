#!/usr/bin/env bash
# Fails when a C++ file is not formatted by the repository's .clang-format, or when it
# includes one of our headers by its bare file name instead of its path from src/.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests bench -name '*.cpp' -o -name '*.h')
status=0
if ! clang-format --dry-run -Werror "${files[@]}"; then
  echo "Some files are not formatted: run clang-format -i on them." >&2
  status=1
fi
mapfile -t headers < <(cd src && find . -name '*.h' -printf '%f\n' | sort -u)
for h in "${headers[@]}"; do
  if grep -n "^#include \"$h\"" "${files[@]}" /dev/null; then
    echo "Include $h by its path from src/ (for example \"desktop/x11/$h\")." >&2
    status=1
  fi
done
exit $status
