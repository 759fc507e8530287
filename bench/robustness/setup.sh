#!/usr/bin/env bash
# Installs what the robustness benchmark needs (nothing the test suite depends on) and
# writes its unmarked corpus as WAV files into the folder given, each file named after
# its kind (the part of the name before the first "-"):
#   orchestral  the Wesnoth and UFO: Alien Invasion music sets, 44.1 kHz stereo;
#   electronic  the Nexuiz music set (44.1 kHz) and the Warzone 2100 albums (Opus, 48 kHz);
#   rock        the Frets on Fire songs, backing track and guitar mixed (drums, bass,
#               guitars; no vocals), 44.1 kHz stereo;
#   guitar      the same songs' guitar tracks alone;
#   ambient     the Endgame: Singularity and Colobot music (44.1 and 48 kHz);
#   speech      espeak-ng reading licence texts at 16, 44.1 and 48 kHz mono.
# The corpus is made from Debian packages on each machine and never committed.
#
#   bash bench/robustness/setup.sh CORPUS_DIR
set -euo pipefail
out=${1:?usage: setup.sh CORPUS_DIR}
packages=(wesnoth-1.16-music ufoai-music nexuiz-music warzone2100-music fretsonfire-songs-muldjord
          fretsonfire-songs-sectoid singularity-music colobot-common-sounds espeak-ng opus-tools
          unzip lame vorbis-tools sox libsox-fmt-all)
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
# A file name from a source path: lower case, runs of other characters as one "_".
slug() { basename "$1" | sed 's/\.[^.]*$//' | tr 'A-Z' 'a-z' | sed 's/[^a-z0-9]\{1,\}/_/g; s/^_//; s/_$//'; }
# decode SOURCE NAME [SOX EFFECTS...]: SOURCE (anything sox reads) as 16-bit WAV NAME.wav.
# Sources below 44.1 kHz (one 11 kHz sound in the Nexuiz set) are left out.
decode() {
    local src=$1 wav="$out/$2.wav"
    shift 2
    [[ -s $wav ]] && return 0
    (($(soxi -r "$src") >= 44100)) || return 0
    sox -q "$src" -b 16 "$wav.part.wav" "$@"
    mv -f "$wav.part.wav" "$wav"
}

for f in /usr/share/games/wesnoth/1.16/data/core/music/*.ogg; do
    decode "$f" "orchestral-wesnoth-$(slug "$f")"
done

# Music sets packed in zip archives: unpacked into a scratch folder, then decoded.
unpack() {  # archive, kind-source prefix
    local tmp
    tmp=$(mktemp -d)
    unzip -q -o "$1" '*.ogg' -d "$tmp"
    find "$tmp" -name '*.ogg' -print0 | sort -z | while IFS= read -r -d '' f; do
        decode "$f" "$2-$(slug "$f")"
    done
    rm -rf "$tmp"
}
unpack /usr/share/games/ufoai/base/0music.pk3 orchestral-ufoai
unpack /usr/share/games/nexuiz/data/music.pk3 electronic-nexuiz

for f in /usr/share/games/warzone2100/music/albums/*/*.opus; do
    name="electronic-warzone-$(basename "$(dirname "$f")" | cut -d_ -f1)-$(slug "$f")"
    [[ -s $out/$name.wav ]] && continue
    opusdec --quiet --rate 48000 "$f" "$out/.opus.wav"
    decode "$out/.opus.wav" "$name"
    rm -f "$out/.opus.wav"
done

for d in /usr/share/games/fretsonfire/data/songs/*/*/; do
    name=$(slug "$d")
    decode "$d/guitar.ogg" "guitar-fof-$name"
    [[ -s $out/rock-fof-$name.wav ]] || {
        sox -q -m "$d/song.ogg" "$d/guitar.ogg" -b 16 "$out/.rock.wav" gain -n -1
        mv -f "$out/.rock.wav" "$out/rock-fof-$name.wav"
    }
done

for f in /usr/share/games/singularity/music/*.ogg; do
    decode "$f" "ambient-singularity-$(slug "$f")"
done
for f in /usr/share/games/colobot/music/*.ogg; do
    decode "$f" "ambient-colobot-$(slug "$f")"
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
# The corpus by kind and sample rate, then in all.
for f in "$out"/*.wav; do
    printf '%s %s %s\n' "$(basename "$f" | cut -d- -f1)" "$(soxi -r "$f")" "$(soxi -D "$f")"
done | sort | awk '{n[$1" "$2]++; h[$1" "$2] += $3 / 3600; t += $3 / 3600}
    END {for (k in n) {split(k, a, " "); printf "setup.sh:   %-10s %5d Hz %3d files %6.2f hours\n", a[1], a[2], n[k], h[k]}
         printf "setup.sh: %d files, %.2f hours\n", NR, t}'
