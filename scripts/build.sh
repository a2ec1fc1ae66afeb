#!/usr/bin/env bash
# Installs what is missing, then configures and builds everything into one build directory
# (default: build/), Release with assertions on: the `release` preset of CMakePresets.json.
# Later runs rebuild only what changed. A new build directory is configured with clang 14 (which
# the setup installs): its code for the engine runs about 5 % faster than GCC 12's, with the same
# output. CC and CXX, when set, choose the compilers instead.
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
    compilers=()
    if [ -n "${CC:-}" ] || [ -n "${CXX:-}" ]; then
        compilers=(-DCMAKE_C_COMPILER="${CC:-cc}" -DCMAKE_CXX_COMPILER="${CXX:-c++}")
    elif ! command -v clang++-14 >/dev/null; then
        compilers=(-DCMAKE_C_COMPILER=cc -DCMAKE_CXX_COMPILER=c++)
    fi
    strict=OFF
    [ "${LUMO_PGO_STRICT:-0}" = 1 ] && strict=ON
    (cd "$root" && cmake --preset release -B "$build" "${compilers[@]}" -DLUMO_ENGINE_PGO_STRICT="$strict" >/dev/null)
fi

cmake --build "$build" --parallel "$jobs"
