#!/usr/bin/env bash
# A private PulseAudio sound server for the device tests.
#
#   eval "$(tests/env/pulse.sh start)"   starts it and prints the variables to export
#   tests/env/pulse.sh stop [FOLDER]     stops the server started in FOLDER
#                                        (default: $TONVANE_PULSE_DIR)
#   tests/env/pulse.sh restart [FOLDER]  kills the server in FOLDER if it still runs and
#                                        starts a new one on the same socket, as after a
#                                        crash of the sound server
#
# The server has its own runtime folder under a fresh temporary folder, listens only on
# its own socket, never exits by itself and is stopped by its own pid. It has two null
# sinks, each with an input source fed from the sink's monitor, so whatever is played
# into a sink can be captured again from its source:
#   tonvane_out -> tonvane_in       (the default sink and source)
#   tonvane_alt -> tonvane_alt_in
# (and a spare sink, tonvane_spare, that the tests do not use).
# Sinks run at 48000 Hz, 16-bit, stereo.
set -euo pipefail

start() {
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/tonvane-pulse.XXXXXX")
  mkdir -p "$dir/home" "$dir/runtime" "$dir/config"
  chmod 700 "$dir/runtime"
  local sock="$dir/runtime/native"

  cat >"$dir/server.pa" <<EOF
load-module module-native-protocol-unix socket=$sock auth-anonymous=1
load-module module-null-sink sink_name=tonvane_out rate=48000 format=s16le channels=2 sink_properties=device.description=TonvaneOut
load-module module-null-sink sink_name=tonvane_alt rate=48000 format=s16le channels=2 sink_properties=device.description=TonvaneAlt
load-module module-remap-source master=tonvane_out.monitor source_name=tonvane_in source_properties=device.description=TonvaneIn
load-module module-remap-source master=tonvane_alt.monitor source_name=tonvane_alt_in source_properties=device.description=TonvaneAltIn
# A null sink renders in blocks of up to 2 s while no client asks for a lower latency, so
# a capture that starts on its monitor could wait that long for its first samples. A
# low-latency loopback from each monitor into a spare sink keeps the blocks short.
load-module module-null-sink sink_name=tonvane_spare rate=48000 format=s16le channels=2
load-module module-loopback source=tonvane_out.monitor sink=tonvane_spare latency_msec=20 source_dont_move=true sink_dont_move=true
load-module module-loopback source=tonvane_alt.monitor sink=tonvane_spare latency_msec=20 source_dont_move=true sink_dont_move=true
set-default-sink tonvane_out
set-default-source tonvane_in
EOF
  # Clients must never start a server of their own (that would hide a missing one). They
  # send their samples over the socket rather than through shared memory: on a loaded
  # machine the server's import of shared-memory blocks can fail an assertion and abort
  # the server in the middle of a test run.
  printf 'autospawn = no\nenable-shm = no\nenable-memfd = no\n' >"$dir/client.conf"
  if launch "$dir"; then
    cat <<EOF
export TONVANE_PULSE_DIR='$dir'
export PULSE_SERVER='unix:$sock'
export PULSE_CLIENTCONFIG='$dir/client.conf'
export PULSE_SINK=tonvane_out
export PULSE_SOURCE=tonvane_in
EOF
    return 0
  fi
  stop "$dir"
  return 1
}

# True while the process runs; a killed server that nobody has reaped yet does not.
alive() {
  kill -0 "$1" 2>/dev/null && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

# Starts the server of the folder and waits until it answers on its socket.
launch() {
  local dir=$1
  local sock="$dir/runtime/native"
  # As root the server warns that it is meant for --system; it still runs as a user
  # server, which is what the tests need.
  (
    export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config"
    export PULSE_RUNTIME_PATH="$dir/runtime" PULSE_STATE_PATH="$dir/home"
    export PULSE_CLIENTCONFIG="$dir/client.conf"
    unset DBUS_SESSION_BUS_ADDRESS
    exec setsid pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
      --use-pid-file=no --log-target=file:"$dir/server.log" --log-level=warn \
      -F "$dir/server.pa" </dev/null >/dev/null 2>&1
  ) &
  local pid=$!
  echo "$pid" >"$dir/pid"

  local i
  for i in $(seq 1 100); do
    if PULSE_SERVER="unix:$sock" PULSE_CLIENTCONFIG="$dir/client.conf" pactl info >/dev/null 2>&1; then
      return 0
    fi
    if ! alive "$pid"; then break; fi
    sleep 0.1
  done
  echo "pulse.sh: the sound server did not start; its log:" >&2
  cat "$dir/server.log" >&2 2>/dev/null || true
  return 1
}

restart() {
  local dir="${1:-${TONVANE_PULSE_DIR:-}}"
  if [ -z "$dir" ] || [ ! -f "$dir/server.pa" ]; then
    echo "pulse.sh: no sound server folder to restart" >&2
    return 1
  fi
  local pid i
  pid=$(cat "$dir/pid" 2>/dev/null || true)
  if [ -n "$pid" ] && alive "$pid"; then
    kill -9 "$pid" 2>/dev/null || true
    for i in $(seq 1 50); do
      alive "$pid" || break
      sleep 0.1
    done
  fi
  launch "$dir"
}

stop() {
  local dir="${1:-${TONVANE_PULSE_DIR:-}}"
  [ -n "$dir" ] && [ -d "$dir" ] || return 0
  if [ -f "$dir/pid" ]; then
    local pid
    pid=$(cat "$dir/pid")
    if alive "$pid"; then
      kill "$pid" 2>/dev/null || true
      local i
      for i in $(seq 1 50); do
        alive "$pid" || break
        sleep 0.1
      done
      kill -9 "$pid" 2>/dev/null || true
    fi
  fi
  case "$dir" in
    */tonvane-pulse.*) rm -rf "$dir" ;;
  esac
}

case "${1:-}" in
  start) start ;;
  stop) stop "${2:-}" ;;
  restart) restart "${2:-}" ;;
  *) echo "usage: $0 start|stop|restart [FOLDER]" >&2; exit 2 ;;
esac
