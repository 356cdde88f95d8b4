#!/usr/bin/env bash
# Every text of the sources is translated in every language: lupdate brings a copy of each .ts
# file up to date with src/, and lrelease must then find no unfinished or untranslated text.
# Prints the count per language.
set -euo pipefail
source_dir=$1
tools=${QT_TOOLS_DIR:-/usr/lib/qt6/bin}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for ts in "$source_dir"/translations/vocalith_*.ts; do
  copy="$scratch/$(basename "$ts")"
  cp "$ts" "$copy"
  "$tools/lupdate" -silent -locations none -no-obsolete -recursive "$source_dir/src" -ts "$copy"
  report=$("$tools/lrelease" "$copy" -qm "$scratch/out.qm")
  generated=$(sed -n 's/.*Generated \([0-9]*\) translation(s) (\([0-9]*\) finished and \([0-9]*\) unfinished).*/\1 \2 \3/p' <<<"$report")
  read -r total finished unfinished <<<"${generated:-0 0 0}"
  untranslated=$(sed -n 's/.*Ignored \([0-9]*\) untranslated source text(s).*/\1/p' <<<"$report")
  untranslated=${untranslated:-0}
  echo "$(basename "$ts" .ts): $finished of $((total + untranslated)) texts translated, $unfinished unfinished, $untranslated untranslated"
  if [ "$unfinished" -ne 0 ] || [ "$untranslated" -ne 0 ] || [ "$total" -eq 0 ]; then
    status=1
  fi
done
exit $status
