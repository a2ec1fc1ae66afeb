#!/usr/bin/env bash
# Builds the test suite with a sanitizer and runs it.
#
#   scripts/sanitize.sh address [ctest arguments ...]   AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/sanitize.sh thread  [ctest arguments ...]   ThreadSanitizer
#
# clang-14, optimised with debug information and assertions on, in its own build directory
# (the presets asan and tsan: build-asan or build-tsan; LUMO_SANITIZE_BUILD_DIR overrides). Any finding fails the run:
# there are no suppressions but the explained ones for third-party code in fuzz/*-suppressions.txt.
# Extra arguments go to ctest, e.g. `scripts/sanitize.sh address -L fast` or `-R Conformance`.
#   LUMO_JOBS   parallel build and test jobs (default: all cores)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-}"
[ $# -gt 0 ] && shift
jobs="${LUMO_JOBS:-$(nproc)}"

case "$kind" in
    address) preset=asan ;;
    thread) preset=tsan ;;
    *)
        sed -n '2,13p' "$0" >&2
        exit 2
        ;;
esac
build="${LUMO_SANITIZE_BUILD_DIR:-$root/build-$preset}"

"$root/scripts/setup.sh"
for tool in clang-14 clang++-14; do
    command -v "$tool" >/dev/null || { echo "sanitize: $tool is missing (apt-get install clang-14)" >&2; exit 1; }
done

# The build runs programs of its own (the art generator), so the options apply to it as well.
export ASAN_OPTIONS="suppressions=$root/fuzz/asan-suppressions.txt:detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="suppressions=$root/fuzz/ubsan-suppressions.txt:halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan-suppressions.txt"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# The preset's sanitizer flags apply to every compile and link. The plug-in modules (VST3, LV2) are
# linked with --no-undefined, but a sanitized module takes the sanitizer's runtime from the
# program that loads it (the host test): the preset's module link rule ends by allowing undefined
# symbols again.
if [ ! -f "$build/CMakeCache.txt" ]; then
    (cd "$root" && cmake --preset "$preset" -B "$build" >/dev/null)
fi

cmake --build "$build" --parallel "$jobs"

export DISPLAY=:9999
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" "$@"
