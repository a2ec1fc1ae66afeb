#!/usr/bin/env bash
# Installs what is missing, then configures and builds everything into one build directory
# (default: build/), Release with assertions on. Later runs rebuild only what changed.
#   LUMO_BUILD_DIR   build directory (default: <repo>/build)
#   LUMO_JOBS        parallel jobs (default: all cores)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMO_BUILD_DIR:-$root/build}"
jobs="${LUMO_JOBS:-$(nproc)}"

"$root/scripts/setup.sh"

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMO_ASSERTIONS=ON >/dev/null
fi

cmake --build "$build" --parallel "$jobs"
