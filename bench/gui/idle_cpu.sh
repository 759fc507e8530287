#!/usr/bin/env bash
# The CPU time the built program takes on a virtual X display (Xvfb): 30 s with the main
# window idle, then 60 s of live TVT1 decoding of marked music that paplay plays into the
# private sound server (tests/env/pulse.sh). Prints the whole process's share of one core
# and the GUI thread's, with the load average of the machine before and after each span.
#
#   bash bench/gui/idle_cpu.sh [BUILD_DIR]     (default build/rel; a Release build of
#                                              the targets tonvane and wmbench)
# The music is a Wesnoth track (bench/robustness/setup.sh installs it), cut to 70 s at
# 48 kHz and marked with code 23 under the built-in settings by wmbench.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build/rel}")
app=$build/gui/tonvane
wmbench=$build/bench/wmbench/wmbench
music=/usr/share/games/wesnoth/1.16/data/core/music/knolls.ogg

if [ -z "${TONVANE_BENCH_DISPLAY:-}" ]; then
  export TONVANE_BENCH_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tonvane-idle-cpu.XXXXXX")
app_pid=""
player_pid=""
eval "$(bash "$root/tests/env/pulse.sh" start)"
cleanup() {
  local pid
  for pid in $player_pid $app_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  bash "$root/tests/env/pulse.sh" stop
  rm -rf "$work"
}
trap cleanup EXIT

sox -q "$music" -r 48000 -c 2 -b 16 "$work/music.wav" trim 30 70
"$wmbench" encode "$work/music.wav" "$work/marked.wav" --payload 8 --key 12345 --codes 23 \
  --rate 48000 --alpha 1.5 >/dev/null

unset TONVANE_SETTINGS_URL TONVANE_SETTINGS_CA QT_QPA_PLATFORM
"$app" >"$work/app.log" 2>&1 &
app_pid=$!
main=""
for _ in $(seq 1 300); do
  main=$(xdotool search --onlyvisible --name '^Tonvane' 2>/dev/null | head -n 1 || true)
  [ -n "$main" ] && break
  sleep 0.1
done
[ -n "$main" ] || { cat "$work/app.log" >&2; echo "the main window did not appear" >&2; exit 1; }
sleep 5  # start-up settles

hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "$1"; }  # utime + stime
span() {  # name seconds
  local p0 g0 p1 g1 l0 l1
  l0=$(cut -d' ' -f1-3 /proc/loadavg)
  p0=$(ticks "/proc/$app_pid/stat"); g0=$(ticks "/proc/$app_pid/task/$app_pid/stat")
  sleep "$2"
  p1=$(ticks "/proc/$app_pid/stat"); g1=$(ticks "/proc/$app_pid/task/$app_pid/stat")
  l1=$(cut -d' ' -f1-3 /proc/loadavg)
  awk -v n="$1" -v s="$2" -v hz="$hz" -v p=$((p1 - p0)) -v g=$((g1 - g0)) -v l0="$l0" -v l1="$l1" \
    'BEGIN { printf "%s: process %.1f %% of a core, GUI thread %.1f %% (%d s; load %s -> %s)\n",
             n, 100 * p / hz / s, 100 * g / hz / s, s, l0, l1 }'
}

span idle 30
# The play button, in the middle of the Decoder tab (the window at its default size).
xdotool mousemove --window "$main" 337 155 click 1
paplay -d tonvane_out "$work/marked.wav" &
player_pid=$!
sleep 3
span "live decoding" 60
import -window root "$work/live.png" 2>/dev/null && cp "$work/live.png" "${TONVANE_BENCH_SHOT:-/dev/null}" 2>/dev/null || true
