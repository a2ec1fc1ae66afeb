#!/usr/bin/env bash
# Compares the engine's speed at two revisions in one process, on the same audio, taking turns
# (bench/ab/PairedRun.cpp), so that a busy machine slows both alike. Prints B's time over A's for
# mono and stereo at weights 0 and 100. A module's speed also depends on where its pages land, so
# each row runs with several fresh file copies of the two modules and ends with the geometric mean
# of their fastest-run ratios.
#   scripts/bench-ab.sh REV_A [REV_B]   REV_B defaults to the working tree
#   LUMO_AB_PAIRS    pairs of runs per row (default: five rounds of the bass line)
#   LUMO_AB_BLOCKS   blocks of 256 frames per run (default 40)
#   LUMO_AB_COPIES   file copies of each module, one comparison each (default 3)
#   LUMO_AB_PGO      OFF: both engines without their recorded profiles (default ON: each with its
#                    own, as it ships; record a changed engine's first with scripts/pgo-train.sh)
#   LUMO_AB_PGO_A, LUMO_AB_PGO_B   the same for one side (default: LUMO_AB_PGO); A with OFF and B
#                    with ON against the same revision shows what the profile gives
#   LUMO_AB_SET      baseline, avx2 or avx512: both engines on that instruction set (default: the
#                    best this processor runs)
#   LUMO_BENCH_CORE  the core the comparisons run on (default: any; the builds run anywhere)
#   LUMO_JOBS        parallel build jobs (default: all cores)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$root/build-ab"
jobs="${LUMO_JOBS:-$(nproc)}"
pairs="${LUMO_AB_PAIRS:-0}"
blocks="${LUMO_AB_BLOCKS:-40}"
pgo_a="${LUMO_AB_PGO_A:-${LUMO_AB_PGO:-ON}}"
pgo_b="${LUMO_AB_PGO_B:-${LUMO_AB_PGO:-ON}}"
[ -n "${LUMO_AB_SET:-}" ] && export LUMO_AB_SET
copies="${LUMO_AB_COPIES:-3}"
pin=()
[ -n "${LUMO_BENCH_CORE:-}" ] && pin=(taskset -c "$LUMO_BENCH_CORE")

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: scripts/bench-ab.sh REV_A [REV_B]" >&2
    exit 2
fi

"$root/scripts/setup.sh"
mkdir -p "$work"

# The compiler of the release build and of the ab preset (clang 14), unless CXX chooses another.
cxx="${CXX:-clang++-14}"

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

# Builds a revision's engine (the ab preset; a revision from before the presets takes this tree's
# CMakePresets.json), and this tree's module source against it, so that any revision with the
# same engine interface can be compared.
build_module() {
    local name=$1 source=$2 pgo=$3
    local log="$work/$name.log"
    # A build directory configured from another source tree (the working tree, or a revision's
    # checkout) starts afresh.
    if [ -f "$work/$name/CMakeCache.txt" ] && ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$source" "$work/$name/CMakeCache.txt"; then
        rm -rf "${work:?}/$name"
    fi
    [ -f "$source/CMakePresets.json" ] || cp "$root/CMakePresets.json" "$source/"
    compilers=()
    [ -n "${CXX:-}" ] && compilers=(-DCMAKE_C_COMPILER="${CC:-cc}" -DCMAKE_CXX_COMPILER="$CXX")
    if ! { (cd "$source" && cmake --preset ab -B "$work/$name" "${compilers[@]}" -DLUMO_ENGINE_PGO="$pgo") &&
           cmake --build "$work/$name" --target lumo_engine --parallel "$jobs"; } >"$log" 2>&1; then
        cat "$log" >&2
        exit 1
    fi
    "$cxx" -O2 -std=c++17 -shared -fPIC -fvisibility=hidden -I"$source/engine" -I"$source/tools/demo" \
        "$root/bench/ab/EngineUnderTest.cpp" "$source/tools/demo/DemoBassLine.cpp" \
        "$work/$name/engine/liblumo_engine.a" -Wl,--exclude-libs,ALL -o "$work/$name.so"
}

build_module a "$(source_of a "$1")" "$pgo_a"
build_module b "$(source_of b "${2:-}")" "$pgo_b"
"$cxx" -O2 -std=c++17 "$root/bench/ab/PairedRun.cpp" -ldl -o "$work/lumo_engine_ab"

for i in $(seq "$copies"); do
    cp "$work/a.so" "$work/a-copy$i.so"
    cp "$work/b.so" "$work/b-copy$i.so"
done

echo "A = $1 (profile $pgo_a), B = ${2:-working tree} (profile $pgo_b), instruction set ${LUMO_AB_SET:-the best}"
for channels in 1 2; do
    for weight in 0 100; do
        ratios=""
        for i in $(seq "$copies"); do
            line="$("${pin[@]}" "$work/lumo_engine_ab" "$work/a-copy$i.so" "$work/b-copy$i.so" --channels "$channels" --weight "$weight" --pairs "$pairs" --blocks "$blocks")"
            echo "  $line"
            ratios="$ratios $(echo "$line" | sed -n 's/.*fastest runs \([0-9.]*\).*/\1/p')"
        done
        echo "$ratios" | awk -v c="$channels" -v w="$weight" '{ s = 0; lo = 1e9; hi = 0
            for (i = 1; i <= NF; ++i) { s += log ($i); if ($i < lo) lo = $i; if ($i > hi) hi = $i }
            printf "channels %d weight %g: B/A fastest runs %.4f, geometric mean of %d copies (%.4f to %.4f)\n", c, w, exp (s / NF), NF, lo, hi }'
    done
done
