#!/usr/bin/env bash
# Sets up the machine, builds in fresh build folders and runs every test:
# the whole suite in an optimised build, then the engine, file and sound device tests
# again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
rm -rf build/test build/sanitize

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test -j "$jobs"

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTONVANE_SANITIZE=ON -DTONVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build/sanitize -j "$jobs"

# The sound device tests play and record on a private sound server of their own.
trap 'bash tests/env/pulse.sh stop' EXIT
eval "$(bash tests/env/pulse.sh start)"

status=0
ctest --test-dir build/test --output-on-failure -j "$jobs" || status=1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/sanitize -L sanitize --output-on-failure -j "$jobs" || status=1
bash tests/wav/fuzz/run_fuzz.sh || status=1
exit $status
