#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTONVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
echo "The application window is not built yet; nothing to start." >&2
