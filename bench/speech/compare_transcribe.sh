#!/usr/bin/env bash
# `vocalith transcribe FILE` against `curl -F` uploading the same file to the same local fake
# OpenAI service, whole-process times over 20 runs each, side by side. `vocalith --version` runs
# too, to tell the start-up of the lean front from the upload itself.
# usage: bench/speech/compare_transcribe.sh BUILD_DIR [FILE]
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR [FILE]}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
vocalith="$build/src/app/vocalith"
work=$(mktemp -d)
fake_pid=""
cleanup() {
  if [ -n "$fake_pid" ]; then kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

file=${2:-}
if [ -z "$file" ]; then
  file="$work/clip.m4a"
  ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=frequency=440:duration=5" -ac 1 -ar 44100 \
    -c:a aac -f ipod "$file"
fi

/usr/bin/python3 "$root/tests/fakes/openai_fake.py" --transcript "benchmark transcript" >"$work/port" 2>"$work/fake.log" &
fake_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -n1 "$work/port")
url="http://127.0.0.1:$port"

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_STATE_HOME="$work/home/.local/state" \
       XDG_DATA_HOME="$work/home/.local/share" VOCALITH_LOG=stderr
export OPENAI_API_KEY=sk-bench VOCALITH_OPENAI_BASE_URL="$url"
mkdir -p "$HOME"
# curl reads the header from a file, so the key never shows in a command line or in the report.
printf 'Authorization: Bearer %s\n' "$OPENAI_API_KEY" >"$work/auth-header"
chmod 600 "$work/auth-header"

hyperfine --warmup 2 --runs 20 --export-markdown "$work/result.md" \
  -n vocalith "$vocalith transcribe '$file'" \
  -n "vocalith start-up only" "$vocalith --version" \
  -n curl "curl -sS -H @$work/auth-header -F model=gpt-4o-mini-transcribe -F language=en -F response_format=json -F temperature=0 -F 'file=@$file;type=audio/m4a' $url/v1/audio/transcriptions"
cat "$work/result.md"
