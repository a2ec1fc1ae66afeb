#!/usr/bin/env bash
# Compares the engine's speed at two revisions in one process, on the same audio, taking turns
# (bench/ab/PairedRun.cpp), so that a busy machine slows both alike. Prints B's time over A's for
# mono and stereo at weights 0 and 100.
#   scripts/bench-ab.sh REV_A [REV_B]   REV_B defaults to the working tree
#   LUMO_AB_PAIRS    pairs of runs per row (default: five rounds of the bass line)
#   LUMO_AB_BLOCKS   blocks of 256 frames per run (default 40)
#   LUMO_AB_PGO      OFF: both engines without their recorded profiles (default ON: each with its
#                    own, as it ships; record a changed engine's first with scripts/pgo-train.sh)
#   LUMO_JOBS        parallel build jobs (default: all cores)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$root/build-ab"
jobs="${LUMO_JOBS:-$(nproc)}"
pairs="${LUMO_AB_PAIRS:-0}"
blocks="${LUMO_AB_BLOCKS:-40}"
pgo="${LUMO_AB_PGO:-ON}"

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: scripts/bench-ab.sh REV_A [REV_B]" >&2
    exit 2
fi

"$root/scripts/setup.sh"
mkdir -p "$work"

# The compilers of the release build (scripts/build.sh).
if [ -z "${CC:-}" ] && [ -z "${CXX:-}" ] && command -v clang++-14 >/dev/null; then
    export CC=clang-14 CXX=clang++-14
fi
cxx="${CXX:-c++}"

# The source tree of a revision, checked out beside the build (or the working tree itself).
source_of() {
    local name=$1 revision=$2
    if [ -z "$revision" ]; then
        echo "$root"
        return
    fi
    git -C "$root" worktree remove --force "$work/src-$name" >/dev/null 2>&1 || rm -rf "$work/src-$name"
    git -C "$root" worktree add --detach "$work/src-$name" "$revision" >/dev/null 2>&1
    echo "$work/src-$name"
}

# Builds a revision's engine, and this tree's module source against it, so that any revision
# with the same engine interface can be compared.
build_module() {
    local name=$1 source=$2
    local log="$work/$name.log"
    if ! { cmake -S "$source" -B "$work/$name" -DCMAKE_BUILD_TYPE=Release -DLUMO_WITH_JUCE=OFF \
               -DLUMO_BUILD_TESTS=OFF -DLUMO_BUILD_BENCHMARKS=OFF -DLUMO_ENGINE_PGO="$pgo" &&
           cmake --build "$work/$name" --target lumo_engine --parallel "$jobs"; } >"$log" 2>&1; then
        cat "$log" >&2
        exit 1
    fi
    "$cxx" -O2 -std=c++17 -shared -fPIC -fvisibility=hidden -I"$source/engine" -I"$source/tools/demo" \
        "$root/bench/ab/EngineUnderTest.cpp" "$source/tools/demo/DemoBassLine.cpp" \
        "$work/$name/engine/liblumo_engine.a" -Wl,--exclude-libs,ALL -o "$work/$name.so"
}

build_module a "$(source_of a "$1")"
build_module b "$(source_of b "${2:-}")"
"$cxx" -O2 -std=c++17 "$root/bench/ab/PairedRun.cpp" -ldl -o "$work/lumo_engine_ab"

echo "A = $1, B = ${2:-working tree}"
for channels in 1 2; do
    for weight in 0 100; do
        "$work/lumo_engine_ab" "$work/a.so" "$work/b.so" --channels "$channels" --weight "$weight" --pairs "$pairs" --blocks "$blocks"
    done
done
