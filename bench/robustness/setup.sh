#!/usr/bin/env bash
# Installs what the robustness benchmark needs (nothing the test suite depends on) and
# writes its unmarked corpus as WAV files into the folder given:
#   - the Wesnoth music set, about two hours of orchestral recordings, 44.1 kHz stereo;
#   - speech from espeak-ng reading three licence texts, at 16, 44.1 and 48 kHz mono.
# The corpus is made from Debian packages on each machine and never committed.
#
#   bash bench/robustness/setup.sh CORPUS_DIR
set -euo pipefail
out=${1:?usage: setup.sh CORPUS_DIR}
packages=(wesnoth-1.16-music espeak-ng lame vorbis-tools sox libsox-fmt-all)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    installed=0
    # Another apt run may hold the lock for a while; wait for it instead of failing.
    for _ in $(seq 60); do
        if DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"; then
            installed=1
            break
        fi
        sleep 10
    done
    ((installed)) || { echo "setup.sh: cannot install ${missing[*]}" >&2; exit 1; }
fi

mkdir -p "$out"
music=/usr/share/games/wesnoth/1.16/data/core/music
for f in "$music"/*.ogg; do
    wav="$out/music-$(basename "$f" .ogg).wav"
    [[ -s $wav ]] || sox -q "$f" -b 16 "$wav"
done

speak() {  # text file, rate, output name
    local wav="$out/$3.wav"
    [[ -s $wav ]] && return 0
    espeak-ng -v en -s 165 -w "$out/.speech.wav" -f "$1"
    sox -q "$out/.speech.wav" -b 16 -c 1 "$wav" rate -v "$2"
    rm -f "$out/.speech.wav"
}
licences=/usr/share/common-licenses
speak "$licences/GPL-2" 16000 speech-16k
speak "$licences/Apache-2.0" 44100 speech-44k
speak "$licences/LGPL-2.1" 48000 speech-48k
soxi -D "$out"/*.wav | awk '{s += $1} END {printf "setup.sh: %d files, %.2f hours\n", NR, s / 3600}'
