#!/usr/bin/env bash
# Builds Lumo's libFuzzer targets (clang-14, AddressSanitizer + UndefinedBehaviorSanitizer on
# every target) and runs each for a bounded time.
#
#   scripts/fuzz.sh [--seconds N] [--no-build] [target ...]
#
# Targets: state_information face_description art_resource_name art_piece audio_file (default:
# all, one after another, N seconds each; default 60). Each starts from the seed corpus in
# fuzz/corpus/<target> plus what earlier runs found (kept in the build directory). A crash, hang,
# leak, out-of-memory or sanitizer finding stops that target, copies the input into
# fuzz/regressions/<target>/ (the conformance suite replays that folder) and makes the script
# fail at the end.
#   LUMO_FUZZ_BUILD_DIR   build directory (default: <repo>/build-fuzz, the fuzz preset's)
#   LUMO_FUZZ_SEED        libFuzzer's random seed (default: a new one each run; CI fixes it)
#   LUMO_JOBS             parallel build jobs (default: all cores)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMO_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${LUMO_JOBS:-$(nproc)}"
seconds=60
do_build=1
targets=()

while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds="$2"; shift 2 ;;
        --no-build) do_build=0; shift ;;
        -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
        *) targets+=("$1"); shift ;;
    esac
done

[ ${#targets[@]} -gt 0 ] || targets=(state_information face_description art_resource_name art_piece audio_file)

# Findings in third-party code that are known and explained are listed in these files.
# Single allocations up to 4 GB are let through: JUCE's WAV reader sizes its cue and metadata
# tables by what a (damaged) header says, with calloc, which on Linux costs address space only.
export ASAN_OPTIONS="suppressions=$root/fuzz/asan-suppressions.txt:detect_leaks=1"
export UBSAN_OPTIONS="suppressions=$root/fuzz/ubsan-suppressions.txt:halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan-suppressions.txt"
export DISPLAY=:9999

if [ "$do_build" -eq 1 ]; then
    "$root/scripts/setup.sh"
    for tool in clang-14 clang++-14; do
        command -v "$tool" >/dev/null || { echo "fuzz: $tool is missing (apt-get install clang-14 libfuzzer-14-dev)" >&2; exit 1; }
    done

    if [ ! -f "$build/CMakeCache.txt" ]; then
        (cd "$root" && cmake --preset fuzz -B "$build" >/dev/null)
    fi
    cmake --build "$build" --parallel "$jobs" --target lumo_fuzzers
fi

failed=()
for target in "${targets[@]}"; do
    binary="$build/bin/lumo_fuzz_$target"
    [ -x "$binary" ] || { echo "fuzz: no target '$target' in $build" >&2; exit 2; }

    corpus="$build/fuzz-corpus/$target"
    findings="$build/fuzz-findings/$target"
    mkdir -p "$corpus" "$findings"
    log="$build/fuzz-findings/$target.log"

    echo "fuzz: $target for ${seconds}s"
    status=0
    "$binary" "$corpus" "$root/fuzz/corpus/$target" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=4096 \
        ${LUMO_FUZZ_SEED:+-seed="$LUMO_FUZZ_SEED"} \
        -artifact_prefix="$findings/" -print_final_stats=1 >"$log" 2>&1 || status=$?

    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
    echo "fuzz: $target: ${runs:-0} inputs, ${rate:-0}/s, ${cov:-cov: ?}, exit $status"

    if [ "$status" -ne 0 ]; then
        failed+=("$target")
        mkdir -p "$root/fuzz/regressions/$target"
        for artifact in "$findings"/crash-* "$findings"/timeout-* "$findings"/leak-* "$findings"/oom-*; do
            [ -f "$artifact" ] || continue
            cp "$artifact" "$root/fuzz/regressions/$target/"
            echo "fuzz: $target: kept $(basename "$artifact") in fuzz/regressions/$target/" >&2
        done
        grep -E "ERROR|runtime error|fuzz check failed|SUMMARY" "$log" | head -5 >&2 || true
        echo "fuzz: the whole log is $log" >&2
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: findings in ${failed[*]}" >&2
    exit 1
fi
