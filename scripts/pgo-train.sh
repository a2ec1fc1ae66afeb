#!/usr/bin/env bash
# Records the engine's profile afresh: builds the engine instrumented, with clang 14, in its own
# build directory (the pgo-train preset: build-pgo-train; LUMO_PGO_BUILD_DIR overrides), runs
# lumo-engine-train and writes the counts to engine/pgo/engine.proftext. Run it after changing the
# engine, on any x86-64 processor, and commit the file. The code of an instruction set this
# processor lacks keeps the counts the committed profile had for it; where that code has changed
# since, the build ignores them (a warning) and compiles it without counts, as it would any new
# function.
#   LUMO_JOBS   parallel build jobs (default: all cores)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMO_PGO_BUILD_DIR:-$root/build-pgo-train}"
jobs="${LUMO_JOBS:-$(nproc)}"
profile="$root/engine/pgo/engine.proftext"

"$root/scripts/setup.sh"

if [ ! -f "$build/CMakeCache.txt" ]; then
    (cd "$root" && cmake --preset pgo-train -B "$build" >/dev/null)
fi

cmake --build "$build" --target lumo-engine-train --parallel "$jobs"

rm -rf "$build/profiles"
mkdir -p "$build/profiles"
LLVM_PROFILE_FILE="$build/profiles/train-%p.profraw" "$build/bin/lumo-engine-train" | tee "$build/profiles/train.log"

llvm-profdata-14 merge --text -o "$build/profiles/trained.proftext" "$build"/profiles/*.profraw

# The sets the processor lacks (a line "lacking: avx512 ..."). Their functions, named ...Avx2 or
# ...Avx512, ran nowhere: their records (all counts 0, which would mark the code cold) give way
# to those of the committed profile.
select_records() { # keep|drop TAG FILE: the text profile's records whose function is or is not TAG's
    awk -v mode="$1" -v tag="$2" 'BEGIN { RS = ""; ORS = "\n\n" }
        { match_ = ($1 ~ (tag "E")) } (mode == "keep" && match_) || (mode == "drop" && ! match_) { print }' "$3"
}

inputs=("$build/profiles/trained.proftext")
lacking="$(sed -n 's/^lacking: *//p' "$build/profiles/train.log")"
for set in $lacking; do
    case "$set" in
        avx2) tag=Avx2 ;;
        avx512) tag=Avx512 ;;
        *) continue ;;
    esac
    select_records drop "$tag" "${inputs[0]}" > "$build/profiles/trained-without-$set.proftext"
    inputs[0]="$build/profiles/trained-without-$set.proftext"
    if [ -f "$profile" ]; then
        select_records keep "$tag" "$profile" > "$build/profiles/kept-$set.proftext"
        inputs+=("$build/profiles/kept-$set.proftext")
    fi
    echo "pgo-train: this processor lacks $set; its code keeps the committed profile's counts, if any"
done

mkdir -p "$root/engine/pgo"
llvm-profdata-14 merge --text -o "$profile.new" "${inputs[@]}"
mv "$profile.new" "$profile"
echo "pgo-train: wrote engine/pgo/engine.proftext"
