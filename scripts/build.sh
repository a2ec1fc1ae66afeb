#!/usr/bin/env bash
# Installs what is missing, then configures and builds everything into one build directory
# (default: build/), Release with assertions on. Later runs rebuild only what changed.
# A new build directory is configured with clang 14 (which the setup installs): its code for the
# engine runs about 5 % faster than GCC 12's, with the same output. CC and CXX, when set, choose
# the compilers instead.
#   LUMO_BUILD_DIR   build directory (default: <repo>/build)
#   LUMO_PGO_STRICT  1: a new build directory fails where the engine's recorded profile is stale,
#                    for checking a profile that scripts/pgo-train.sh recorded; never in CI
#   LUMO_JOBS        parallel jobs (default: all cores)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMO_BUILD_DIR:-$root/build}"
jobs="${LUMO_JOBS:-$(nproc)}"

"$root/scripts/setup.sh"

if [ ! -f "$build/CMakeCache.txt" ]; then
    if [ -z "${CC:-}" ] && [ -z "${CXX:-}" ] && command -v clang++-14 >/dev/null; then
        export CC=clang-14 CXX=clang++-14
    fi
    strict=OFF
    [ "${LUMO_PGO_STRICT:-0}" = 1 ] && strict=ON
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMO_ASSERTIONS=ON -DLUMO_ENGINE_PGO_STRICT="$strict" >/dev/null
fi

cmake --build "$build" --parallel "$jobs"
