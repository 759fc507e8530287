#!/usr/bin/env bash
# The built application as a user meets it, driven from outside with the X tools on a
# virtual display: it starts with the settings document built into it, a marked WAV file
# is decoded through the File menu and its file dialog, and the Detected list, saved as
# a log through its Save Logs button and the save dialog, holds the file's code.
#
#   black_box.sh TONVANE MARKED_WAV_TOOL
set -euo pipefail

app=$(realpath "$1")
marker=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/tonvane-black-box.XXXXXX")
app_pid=""
cleanup() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
    kill "$app_pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$app_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "black box: $*" >&2
  if [ -n "${DISPLAY:-}" ] && command -v xwininfo >/dev/null; then
    echo "windows on the display:" >&2
    xwininfo -root -tree 2>/dev/null | grep -E '^ +0x' | grep -v 'has no name' >&2 || true
  fi
  [ -f "$work/app.log" ] && { echo "application output:" >&2; cat "$work/app.log" >&2; }
  exit 1
}

# Waits up to $1 seconds for a visible window whose title matches $2; prints its id.
# Gives up at once when the application has ended.
wait_window() {
  local end=$((SECONDS + $1)) pattern=$2 id
  while [ "$SECONDS" -lt "$end" ]; do
    id=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    if [ -n "$app_pid" ] && ! kill -0 "$app_pid" 2>/dev/null; then return 1; fi
    sleep 0.1
  done
  return 1
}

# Clicks at a point of a window, in the window's own coordinates.
click_in() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

if [ -z "${TONVANE_BLACK_BOX_DISPLAY:-}" ]; then
  # Rerun on a virtual display of our own, with no window manager.
  export TONVANE_BLACK_BOX_DISPLAY=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash "$0" "$@"
fi

code=165
"$marker" "$work/marked.wav" "$code" 20 || fail "could not make the marked file"

# A user's session: a home and runtime folder of its own, the built-in settings, no
# sound server (the device list falls back to what the sound system offers).
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
printf 'autospawn = no\n' >"$work/client.conf"
(
  cd "$work"
  unset TONVANE_SETTINGS_URL TONVANE_SETTINGS_CA QT_QPA_PLATFORM
  HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" PULSE_SERVER="unix:$work/no-server" \
    PULSE_CLIENTCONFIG="$work/client.conf" exec "$app"
) >"$work/app.log" 2>&1 &
app_pid=$!

# The splash plays for about three seconds, then the main window appears, titled from
# the built-in profile.
main=$(wait_window 30 '^Tonvane') || fail "the main window did not appear"
kill -0 "$app_pid" 2>/dev/null || fail "the application ended"
sleep 0.5

# File > Select a source to decode > WAV File, then the file dialog.
click_in "$main" 18 10
sleep 0.3
xdotool key Down Right Return
dialog=$(wait_window 10 '^Open$') || fail "the file dialog did not open"
sleep 0.3
xdotool type --delay 5 "$work/marked.wav"
xdotool key Return

# The decode of 20 s takes well under a second; the Detected list's Save Logs button
# opens the save dialog once the run has ended. Without a window manager the window
# keeps its designed size of 675 x 650, so the button is at a fixed place: the bottom
# row of the Decoder tab, the second button from the left.
log="$work/detected.txt"
saved=""
for _ in $(seq 1 30); do
  sleep 1
  click_in "$main" 258 595
  if save=$(wait_window 2 '^Save As$'); then
    sleep 0.3
    xdotool type --delay 5 "$log"
    xdotool key Return
    for _ in $(seq 1 50); do [ -s "$log" ] && break; sleep 0.1; done
    saved=1
    break
  fi
done
[ -n "$saved" ] || fail "the Detected list could not be saved"
[ -s "$log" ] || fail "the log was not written"
wait_window 5 '^Writing is completed$' >/dev/null || fail "no confirmation of the saved log"
xdotool key Return

grep -q "WM = $code" "$log" || { cat "$log" >&2; fail "the log does not hold code $code"; }
if grep -v "WM = $code" "$log" | grep -q "WM = "; then
  cat "$log" >&2
  fail "the log holds another code"
fi
echo "black box: the application decoded code $code from $(grep -c "WM = $code" "$log") messages"
