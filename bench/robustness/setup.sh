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
#   speech      espeak-ng reading licence texts at 16, 44.1 and 48 kHz mono;
#   piano       solo piano rendered from the piano scores and MIDI files that Debian ships
#               (MuseScore's piano demos in musescore3-common and musescore-common, the
#               Piano Booster music books in pianobooster with their accompaniment
#               channels left out), each piece on two sampled pianos: fluidsynth with
#               FluidR3 (fluid-soundfont-gm) at 44.1 kHz and with MuseScore General Lite
#               (musescore-general-soundfont-small) at 48 kHz. No recording of solo piano
#               was found in Debian's packages, so this is a sampled piano, not a played one.
# No kind of pop or rock with vocals: no Debian package found ships songs with singing
# (the Frets on Fire song folders hold a backing track and a guitar track, both used).
# The corpus is made from Debian packages on each machine and never committed.
#
#   bash bench/robustness/setup.sh CORPUS_DIR
set -euo pipefail
out=${1:?usage: setup.sh CORPUS_DIR}
packages=(wesnoth-1.16-music ufoai-music nexuiz-music warzone2100-music fretsonfire-songs-muldjord
          fretsonfire-songs-sectoid singularity-music colobot-common-sounds espeak-ng opus-tools
          unzip lame vorbis-tools sox libsox-fmt-all musescore3 musescore3-common musescore-common
          pianobooster fluidsynth fluid-soundfont-gm musescore-general-soundfont-small python3)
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
# Solo piano: the scores as MIDI (MuseScore writes them without a display), the Piano
# Booster files with only their piano channels, then each on two sampled pianos.
# MIDI channels other than the piano's (program 0, not the drum channel 10) are dropped.
piano_only() {  # MIDI in, MIDI out
    python3 - "$1" "$2" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
def varlen(b, i):
    v = 0
    while True:
        v = (v << 7) | (b[i] & 0x7F); i += 1
        if not b[i - 1] & 0x80:
            return v, i
def tovar(v):
    out = [v & 0x7F]
    while v > 127:
        v >>= 7; out.insert(0, (v & 0x7F) | 0x80)
    return bytes(out)
tracks, i = [], 14
while data[i:i + 4] == b"MTrk":
    n = struct.unpack(">I", data[i + 4:i + 8])[0]
    t, j, now, status, events = data[i + 8:i + 8 + n], 0, 0, 0, []
    i += 8 + n
    while j < len(t):
        d, j = varlen(t, j); now += d
        if t[j] == 0xFF:
            _, k = varlen(t, j + 2); end = k + varlen(t, j + 2)[0]
            events.append((now, None, t[j:end])); j = end
        elif t[j] in (0xF0, 0xF7):
            l, k = varlen(t, j + 1); events.append((now, None, t[j:k + l])); j = k + l
        else:
            if t[j] & 0x80:
                status = t[j]; j += 1
            size = 1 if status & 0xF0 in (0xC0, 0xD0) else 2
            events.append((now, status, bytes([status]) + t[j:j + size])); j += size
    tracks.append(events)
programs = {}
for events in tracks:
    for _, status, e in events:
        if status is not None and status & 0xF0 == 0xC0:
            programs.setdefault(status & 15, set()).add(e[1])
keep = {c for c in range(16) if c != 9 and programs.get(c, {0}) == {0}}
out = bytearray(data[:14])
for events in tracks:
    body, last = bytearray(), 0
    for now, status, e in events:
        if status is None or status & 15 in keep:
            body += tovar(now - last) + e; last = now
    out += b"MTrk" + struct.pack(">I", len(body)) + body
open(sys.argv[2], "wb").write(out)
PY
}
# render MIDI NAME: the piece on both pianos, silence at the end cut, peak at -1 dBFS.
render() {
    local font rate tag
    for font in fluid:44100:/usr/share/sounds/sf2/FluidR3_GM.sf2 \
                msgeneral:48000:/usr/share/sounds/sf3/MuseScore_General_Lite.sf3; do
        IFS=: read -r tag rate font <<<"$font"
        [[ -s $out/piano-$tag-$2.wav ]] && continue
        fluidsynth -ni -q -r "$rate" -F "$out/.piano.wav" "$font" "$1" >/dev/null
        sox -q "$out/.piano.wav" -b 16 "$out/.piano2.wav" reverse silence 1 0.05 -70d reverse gain -n -1
        mv -f "$out/.piano2.wav" "$out/piano-$tag-$2.wav"
        rm -f "$out/.piano.wav"
    done
}
scratch=$(mktemp -d)
for f in /usr/share/mscore3-3.2/demos/Unclaimed_Gift.mscx /usr/share/mscore-2.3/demos/{Reunion,All_Dudes,Triumph}.mscz; do
    name=musescore-$(slug "$f")
    [[ -s $out/piano-msgeneral-$name.wav ]] && continue
    QT_QPA_PLATFORM=offscreen mscore3 -o "$scratch/$name.mid" "$f" >/dev/null 2>&1
    render "$scratch/$name.mid" "$name"
done
unzip -q -o /usr/share/games/pianobooster/music/BoosterMusicBooks.zip '*.mid' -d "$scratch"
# Both books open with the same Clair de lune: the second copy is left out.
find "$scratch" -path '*Booster Music/*.mid' ! -name '01-ClairDeLaLune.mid' -o -path '*Beginner Course/*.mid' |
    sort | while IFS= read -r f; do
    name=pianobooster-$(slug "$f")
    [[ -s $out/piano-msgeneral-$name.wav ]] && continue
    piano_only "$f" "$scratch/piano.mid"
    render "$scratch/piano.mid" "$name"
done
rm -rf "$scratch"
# The corpus by kind and sample rate, then in all.
for f in "$out"/*.wav; do
    printf '%s %s %s\n' "$(basename "$f" | cut -d- -f1)" "$(soxi -r "$f")" "$(soxi -D "$f")"
done | sort | awk '{n[$1" "$2]++; h[$1" "$2] += $3 / 3600; t += $3 / 3600}
    END {for (k in n) {split(k, a, " "); printf "setup.sh:   %-10s %5d Hz %3d files %6.2f hours\n", a[1], a[2], n[k], h[k]}
         printf "setup.sh: %d files, %.2f hours\n", NR, t}'
