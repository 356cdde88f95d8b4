#!/usr/bin/env bash
# Starts Vocalith on a private X display, session bus and PulseAudio virtual microphone, against
# a local fake speech service, and reports its resident memory and what it does while idle
# (CPU time and thread wake-ups, i.e. context switches of all its threads, over a quiet period):
# once after start (the configuration window is open, as at every launch) and once more after a
# first dictation made with the push-to-talk key (the HUD has been shown).
#   bench/app/idle_footprint.sh BUILD_DIR [SECONDS]
# With FOOTPRINT_MAPS=N it also lists the N mappings (libraries, heap) with the most resident
# memory at the end.
set -euo pipefail
build=${1:?build directory}
quiet=${2:-10}
app="$build/src/app/vocalith"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT

wait_for() {  # wait_for SECONDS COMMAND...: polls until COMMAND succeeds
  local limit=$1; shift
  for _ in $(seq $((limit * 20))); do "$@" && return 0; sleep 0.05; done
  return 1
}

export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
       XDG_STATE_HOME="$scratch/state" XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/Vocalith" "$XDG_RUNTIME_DIR" "$scratch/pulse"
chmod 700 "$XDG_RUNTIME_DIR"
printf '[General]\nVocalith.PushToTalkKey=rightctrl\nVocalith.TranscriptionProvider=openai\n' \
  > "$XDG_CONFIG_HOME/Vocalith/Vocalith.conf"

Xvfb -nolisten tcp -noreset -displayfd 1 > "$scratch/display" 2> "$scratch/xvfb.log" &
pids+=($!)
wait_for 10 test -s "$scratch/display"
export DISPLAY=":$(head -1 "$scratch/display")"
dbus-daemon --session --nofork --print-address=1 > "$scratch/bus" 2> "$scratch/bus.log" &
pids+=($!)
wait_for 10 test -s "$scratch/bus"
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$scratch/bus")

# The virtual microphone: a null sink and its monitor remapped as the default source.
cat > "$scratch/pulse/server.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 socket=$scratch/pulse/native
load-module module-null-sink sink_name=bench_speaker format=float32le rate=48000 channels=2
load-module module-remap-source source_name=bench_mic master=bench_speaker.monitor channels=1
set-default-sink bench_speaker
set-default-source bench_mic
EOF
HOME="$scratch/pulse" PULSE_RUNTIME_PATH="$scratch/pulse" PULSE_STATE_PATH="$scratch/pulse/state" \
  DBUS_SESSION_BUS_ADDRESS=disabled: DISPLAY= \
  pulseaudio -n -F "$scratch/pulse/server.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  --disable-shm=yes --log-target=stderr > "$scratch/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$scratch/pulse/native"
wait_for 30 pactl info > /dev/null 2>&1
# The null sink answers late until something reads it and it was suspended once.
parec --device=bench_speaker.monitor > /dev/null 2> "$scratch/parec.log" &
pids+=($!)
pactl suspend-sink bench_speaker 1 && pactl suspend-sink bench_speaker 0
espeak-ng -w "$scratch/phrase.wav" "hello world" 2> /dev/null

# A speech service that answers every upload with a fixed transcript; the key is on no account.
/usr/bin/python3 "$source_dir/tests/fakes/openai_fake.py" --transcript "hello world" --key bench-key \
  > "$scratch/openai.out" 2> "$scratch/openai.err" &
pids+=($!)
wait_for 30 test -s "$scratch/openai.out" || { cat "$scratch/openai.err" >&2; exit 1; }
openai_port=$(head -1 "$scratch/openai.out" | tr -dc 0-9)

OPENAI_API_KEY=bench-key VOCALITH_OPENAI_BASE_URL="http://127.0.0.1:$openai_port" \
  VOCALITH_BACKEND_URL=http://127.0.0.1:9 VOCALITH_LOG=stderr QT_QPA_PLATFORM=xcb \
  "$app" > "$scratch/app.log" 2>&1 &
app_pid=$!
pids+=($app_pid)
sleep 5

# "tid count" per thread: its voluntary and involuntary context switches so far.
switches() {
  for s in /proc/"$app_pid"/task/*/status; do
    awk -v tid="$(basename "$(dirname "$s")")" \
      '/^(non)?voluntary_ctxt_switches/ {n += $2} END {if (NR) print tid, n}' "$s" 2>/dev/null || true
  done
}
# Wake-ups between two snapshots, counted over the threads alive at the second one.
wakeups() {
  awk 'NR == FNR {before[$1] = $2; next} {total += $2 - before[$1]} END {print total + 0}' "$1" "$2"
}
thread_count() { ls "/proc/$app_pid/task" | wc -l; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
hz=$(getconf CLK_TCK)

# report LABEL: resident memory now, then CPU and wake-ups over the quiet period.
report() {
  local rss_kb anon_kb pss_kb threads t0 t1 woken
  rss_kb=$(awk '/^VmRSS/ {print $2}' "/proc/$app_pid/status")
  anon_kb=$(awk '/^RssAnon/ {print $2}' "/proc/$app_pid/status")
  pss_kb=$(awk '/^Pss:/ {print $2}' "/proc/$app_pid/smaps_rollup")
  threads=$(thread_count)
  t0=$(cpu_ticks); switches > "$scratch/switches.0"
  sleep "$quiet"
  t1=$(cpu_ticks); switches > "$scratch/switches.1"
  woken=$(wakeups "$scratch/switches.0" "$scratch/switches.1")
  printf '%s\n' "$1"
  printf '  resident memory: %d MB, %d MB of it the heap and other private memory (proportional share %d MB)\n' \
    $((rss_kb / 1024)) $((anon_kb / 1024)) $((pss_kb / 1024))
  printf '  threads: %d (%d at the end of the quiet period)\n' "$threads" "$(thread_count)"
  printf '  idle CPU over %ds: %s s (%s%%)\n' "$quiet" \
    "$(echo "scale=3; ($t1 - $t0) / $hz" | bc)" "$(echo "scale=3; 100 * ($t1 - $t0) / $hz / $quiet" | bc)"
  printf '  wake-ups while idle: %d over %ds (%s per second)\n' "$woken" "$quiet" \
    "$(echo "scale=1; $woken / $quiet" | bc)"
  # Which threads woke, by name.
  awk 'NR == FNR {before[$1] = $2; next} $2 > before[$1] {print $1, $2 - before[$1]}' \
    "$scratch/switches.0" "$scratch/switches.1" | while read -r tid count; do
    printf '    %s (thread %s): %d\n' "$(cat "/proc/$app_pid/task/$tid/comm" 2>/dev/null)" "$tid" "$count"
  done
}

# Settled once the thread count held for 5 s: worker threads a dictation started (Qt's thread
# pool keeps an idle one for 30 s) end once, which is no periodic wake-up.
settle() {
  local last same=0
  last=$(thread_count)
  for _ in $(seq 45); do
    sleep 1
    if [ "$(thread_count)" = "$last" ]; then
      same=$((same + 1)); [ "$same" -ge 5 ] && return 0
    else
      last=$(thread_count); same=0
    fi
  done
}

printf 'process: %s (pid %d)\n' "$(basename "$(readlink "/proc/$app_pid/exe")")" "$app_pid"
report "after start (configuration window open)"

# One dictation: hold the key while speech plays into the microphone.
recording() { compgen -G "$XDG_RUNTIME_DIR/vocalith-*" > /dev/null; }
logged() { grep -q '"success"' "$XDG_STATE_HOME/Vocalith/transcription.log" 2>/dev/null; }
xdotool keydown Control_R
if ! wait_for 20 recording; then
  xdotool keyup Control_R
  echo "no recording started; application output:" >&2
  cat "$scratch/app.log" >&2
  exit 1
fi
sleep 0.8
paplay --device=bench_speaker "$scratch/phrase.wav"
sleep 0.3
xdotool keyup Control_R
if ! wait_for 30 logged; then
  echo "the dictation did not complete; application output:" >&2
  cat "$scratch/app.log" >&2
  exit 1
fi
sleep 3  # the HUD hides and any message expires
settle
report "after the first dictation (HUD made and hidden again)"
if [ -n "${FOOTPRINT_MAPS:-}" ]; then
  printf 'resident memory by mapping (kB):\n'
  awk '/^[0-9a-f]+-[0-9a-f]+ / {name = $6 == "" ? "(anonymous)" : $6} /^Rss:/ {rss[name] += $2}
       END {for (n in rss) print rss[n], n}' "/proc/$app_pid/smaps" | sort -rn | head -"$FOOTPRINT_MAPS"
fi
