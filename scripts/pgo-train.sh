#!/usr/bin/env bash
# Records the engine's profile afresh: builds the engine instrumented, with clang 14, in its own
# build directory (build-pgo-train; LUMO_PGO_BUILD_DIR overrides), runs lumo-engine-train and
# writes the counts to engine/pgo/engine.proftext. Run it after changing the engine, on a
# processor with AVX-512 (every instruction set's code needs counts), and commit the file.
#   LUMO_JOBS   parallel build jobs (default: all cores)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMO_PGO_BUILD_DIR:-$root/build-pgo-train}"
jobs="${LUMO_JOBS:-$(nproc)}"

"$root/scripts/setup.sh"

if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMO_ASSERTIONS=ON \
        -DLUMO_WITH_JUCE=OFF -DLUMO_BUILD_TESTS=OFF -DLUMO_BUILD_BENCHMARKS=OFF -DLUMO_ENGINE_PGO_TRAINING=ON >/dev/null
fi

cmake --build "$build" --target lumo-engine-train --parallel "$jobs"

rm -rf "$build/profiles"
mkdir -p "$build/profiles"
LLVM_PROFILE_FILE="$build/profiles/train-%p.profraw" "$build/bin/lumo-engine-train"

mkdir -p "$root/engine/pgo"
llvm-profdata-14 merge --text -o "$root/engine/pgo/engine.proftext" "$build"/profiles/*.profraw
echo "pgo-train: wrote engine/pgo/engine.proftext"
