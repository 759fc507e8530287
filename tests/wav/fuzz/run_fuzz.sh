#!/usr/bin/env bash
# Builds the WAV fuzz target with clang 14 in build/fuzz, fuzzes it for a
# bounded time from the seed corpus, then replays every kept regression input.
# Exits non-zero when an input crashes. FUZZ_SECONDS overrides the 20 s run.
set -euo pipefail
cd "$(dirname "$0")/../../.."
here=tests/wav/fuzz
out=build/fuzz
seconds=${FUZZ_SECONDS:-20}

CC=clang-14 CXX=clang++-14 cmake -S "$here" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" -j 4 >"$out/build.log" 2>&1 || {
  tail -n 40 "$out/build.log"
  echo "wav fuzz: the fuzz target did not build" >&2
  exit 1
}

# New inputs go to a scratch corpus; the kept seeds stay as they are.
rm -rf "$out/corpus" "$out/artifacts"
mkdir -p "$out/corpus" "$out/artifacts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$out/wav_fuzz" -max_total_time="$seconds" -max_len=8192 -timeout=10 -dict="$here/wav.dict" \
  -artifact_prefix="$out/artifacts/" -print_final_stats=0 "$out/corpus" "$here/corpus" 2>"$out/fuzz.log" || {
  tail -n 60 "$out/fuzz.log"
  echo "wav fuzz: crash; input kept in $out/artifacts (copy it to $here/regressions)" >&2
  exit 1
}
tail -n 1 "$out/fuzz.log"

shopt -s nullglob
regressions=("$here"/regressions/*)
if ((${#regressions[@]})); then
  "$out/wav_fuzz" -timeout=10 "${regressions[@]}" 2>"$out/regressions.log" || {
    tail -n 60 "$out/regressions.log"
    echo "wav fuzz: a regression input crashes" >&2
    exit 1
  }
fi
echo "wav fuzz: no crash (${#regressions[@]} regression inputs replayed)"
