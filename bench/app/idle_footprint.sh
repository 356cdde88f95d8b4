#!/usr/bin/env bash
# Starts Vocalith on a private X display and session bus, lets it settle, then reports its
# resident memory and what it does while idle: CPU time and thread wake-ups (context
# switches of all its threads) over a quiet period.
#   bench/app/idle_footprint.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=${1:?build directory}
quiet=${2:-10}
app="$build/src/app/vocalith"
scratch=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
       XDG_STATE_HOME="$scratch/state" XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Vocalith" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
printf '[General]\nVocalith.PushToTalkKey=rightctrl\n' > "$XDG_CONFIG_HOME/Vocalith/Vocalith.conf"

Xvfb -nolisten tcp -noreset -displayfd 1 > "$scratch/display" 2> "$scratch/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$scratch/display")"
dbus-daemon --session --nofork --print-address=1 > "$scratch/bus" 2> "$scratch/bus.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$scratch/bus" ] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$scratch/bus")

# A key that is not on any real account, and services that are never reached.
OPENAI_API_KEY=bench-key VOCALITH_OPENAI_BASE_URL=http://127.0.0.1:9 VOCALITH_BACKEND_URL=http://127.0.0.1:9 \
  VOCALITH_LOG=stderr QT_QPA_PLATFORM=xcb "$app" > "$scratch/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
sleep 5

switches() {
  local total=0
  for s in /proc/"$app_pid"/task/*/status; do
    local v n
    v=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$s" 2>/dev/null || echo 0)
    n=$(awk '/^nonvoluntary_ctxt_switches/ {print $2}' "$s" 2>/dev/null || echo 0)
    total=$((total + ${v:-0} + ${n:-0}))
  done
  echo "$total"
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }

rss_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$app_pid/status")
threads=$(ls "/proc/$app_pid/task" | wc -l)
t0=$(cpu_ticks); w0=$(switches)
sleep "$quiet"
t1=$(cpu_ticks); w1=$(switches)
hz=$(getconf CLK_TCK)

printf 'resident memory after start: %d MB\n' $((rss_kb / 1024))
printf 'threads: %d\n' "$threads"
printf 'idle CPU over %ds: %s s (%s%%)\n' "$quiet" \
  "$(echo "scale=3; ($t1 - $t0) / $hz" | bc)" "$(echo "scale=3; 100 * ($t1 - $t0) / $hz / $quiet" | bc)"
printf 'wake-ups while idle: %d over %ds (%s per second)\n' $((w1 - w0)) "$quiet" \
  "$(echo "scale=1; ($w1 - $w0) / $quiet" | bc)"
