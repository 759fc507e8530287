#!/usr/bin/env bash
# Sets up the machine, builds Tonvane and starts it. It reads the settings service named
# by TONVANE_SETTINGS_URL (and TONVANE_SETTINGS_CA), or the document built into it.
#
# On a machine with no display it runs on a virtual X display (Xvfb) instead: it waits for
# the main window, saves a screenshot of the whole screen and keeps the program running
# until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# A quiet build; when it fails, what it printed is shown.
build_log=$(mktemp)
if ! { cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
         -DTONVANE_BUILD_TESTS=OFF -DTONVANE_BUILD_BENCH=OFF &&
       cmake --build build/release -j "$(nproc)" --target tonvane; } >"$build_log" 2>&1; then
  cat "$build_log" >&2
  rm -f "$build_log"
  echo "The build failed (its output is above)." >&2
  exit 1
fi
rm -f "$build_log"
app=build/release/gui/tonvane

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$app" "$@"
fi

shot=${TONVANE_SCREENSHOT:-$PWD/tonvane-screenshot.png}
echo "No display here: running Tonvane on a virtual X display; the screenshot goes to $shot, Ctrl-C ends it."

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
finish() {
  local pid
  for pid in $app_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 0' INT TERM

# Xvfb picks a free display number and writes it to the pipe.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
read -r number <"$work/display"
export DISPLAY=":$number"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

"$app" "$@" >"$work/app.log" 2>&1 &
app_pid=$!

# The main window is the program's viewable window of the normal type; the splash's type
# is the splash type (listed before the normal one).
main_window_shown() {
  local id type
  for id in $(xwininfo -root -tree 2>/dev/null | awk '/\("tonvane" "tonvane"\)/ {print $1}'); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
    type=$(xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null)
    case "$type" in
      *_NET_WM_WINDOW_TYPE_SPLASH*) ;;
      *_NET_WM_WINDOW_TYPE_NORMAL*) return 0 ;;
    esac
  done
  return 1
}

for _ in $(seq 1 300); do
  if ! kill -0 "$app_pid" 2>/dev/null; then
    echo "Tonvane ended before its window appeared:" >&2
    cat "$work/app.log" >&2
    exit 1
  fi
  main_window_shown && break
  sleep 0.1
done
if ! main_window_shown; then
  echo "Tonvane's window did not appear within 30 s:" >&2
  cat "$work/app.log" >&2
  exit 1
fi
sleep 0.5  # let the first paint finish
import -window root "$shot"
echo "Tonvane is running; screenshot saved to $shot. Press Ctrl-C to end it."
wait "$app_pid"
