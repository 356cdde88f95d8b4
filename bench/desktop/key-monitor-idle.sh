#!/usr/bin/env bash
# Counts the key monitor's wake-ups while no key is pressed: the poll-family calls made by
# an idle process with both key sources running, over SECONDS (default 10).
#   bench/desktop/key-monitor-idle.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=${1:?build folder}
seconds=${2:-10}
scratch=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$scratch"' EXIT
exec 3> "$scratch/display"
Xvfb -displayfd 3 -nolisten tcp -noreset > "$scratch/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 1 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$scratch/display")" HOME="$scratch" XDG_RUNTIME_DIR="$scratch" QT_QPA_PLATFORM=offscreen
unset DBUS_SESSION_BUS_ADDRESS
strace -f -c -e trace=poll,ppoll,select,pselect6,epoll_wait,epoll_pwait,nanosleep,clock_nanosleep,read \
  -o "$scratch/strace.txt" "$build/bench/desktop_key_monitor_idle" "$seconds"
cat "$scratch/strace.txt"
