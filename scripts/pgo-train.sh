#!/usr/bin/env bash
# Records the engine's profile afresh: builds the engine instrumented, with clang 14, in its own
# build directory (the pgo-train preset: build-pgo-train; LUMO_PGO_BUILD_DIR overrides), runs lumo-engine-train and
# writes the counts to engine/pgo/engine.proftext. Run it after changing the engine, on a
# processor with AVX-512 (every instruction set's code needs counts), and commit the file.
#   LUMO_JOBS   parallel build jobs (default: all cores)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMO_PGO_BUILD_DIR:-$root/build-pgo-train}"
jobs="${LUMO_JOBS:-$(nproc)}"

"$root/scripts/setup.sh"

if [ ! -f "$build/CMakeCache.txt" ]; then
    (cd "$root" && cmake --preset pgo-train -B "$build" >/dev/null)
fi

cmake --build "$build" --target lumo-engine-train --parallel "$jobs"

rm -rf "$build/profiles"
mkdir -p "$build/profiles"
LLVM_PROFILE_FILE="$build/profiles/train-%p.profraw" "$build/bin/lumo-engine-train"

mkdir -p "$root/engine/pgo"
llvm-profdata-14 merge --text -o "$root/engine/pgo/engine.proftext" "$build"/profiles/*.profraw
echo "pgo-train: wrote engine/pgo/engine.proftext"
