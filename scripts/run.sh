#!/usr/bin/env bash
# Sets up the machine, builds the program and runs it. The application window is not
# built yet, so this runs the engines end to end with the bench tool: a round trip of a
# watermark through a WAV file with each scheme.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTONVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)" >/dev/null
wmbench=build/release/bench/wmbench/wmbench

demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
sox -n -r 48000 -c 2 -b 16 "$demo/input.wav" synth 20 sine 220 sine 330 pinknoise \
  remix 1-3 1-3 vol 0.2 tremolo 2 30

echo "== TVT1: code 165 into 20 s of audio, then decoded"
"$wmbench" encode "$demo/input.wav" "$demo/tvt1.wav" --scheme 0 --payload 8 --key 1234 --codes 165 | tail -n 1
"$wmbench" decode "$demo/tvt1.wav" --scheme 0 --payload 8 --key 1234

echo "== TVT2: code 165 into 20 s of audio, then decoded"
"$wmbench" encode "$demo/input.wav" "$demo/tvt2.wav" --scheme 1 --payload 8 --crc 4 --key 1234 --codes 165 | tail -n 1
"$wmbench" decode "$demo/tvt2.wav" --scheme 1 --payload 8 --crc 4 --key 1234 | tail -n 5
