#!/usr/bin/env bash
# scripts/run.sh's build step, on a stand-in project of one small program beside a copy
# of the script (its setup step stubbed out): a failing build shows the compiler's errors
# and exits non-zero; a build that succeeds prints nothing before the program starts.
#
#   run_script.sh SOURCE_DIR
set -euo pipefail

source_dir=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/tonvane-run-script.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "run.sh: $*" >&2
  exit 1
}

mkdir -p "$work/scripts" "$work/gui"
cp "$source_dir/scripts/run.sh" "$work/scripts/run.sh"
printf '#!/usr/bin/env bash\nexit 0\n' >"$work/scripts/setup.sh"
cat >"$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(standin CXX)
add_subdirectory(gui)
CMAKE
echo 'add_executable(tonvane main.cpp)' >"$work/gui/CMakeLists.txt"

# A build that fails: its error reaches the user.
echo '#error the stand-in program does not compile' >"$work/gui/main.cpp"
status=0
DISPLAY=:99 bash "$work/scripts/run.sh" >"$work/out" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "a failed build exited 0"
grep -q 'the stand-in program does not compile' "$work/out" ||
  { cat "$work/out" >&2; fail "a failed build did not show the compiler's error"; }

# A build that succeeds: only the program's own output.
cat >"$work/gui/main.cpp" <<'CPP'
#include <cstdio>
int main() { std::puts("stand-in started"); }
CPP
status=0
DISPLAY=:99 bash "$work/scripts/run.sh" >"$work/out" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$work/out" >&2; fail "a good build exited $status"; }
[ "$(cat "$work/out")" = "stand-in started" ] ||
  { cat "$work/out" >&2; fail "a good build was not quiet"; }
echo "run.sh: a failed build shows its errors, a good one stays quiet"
