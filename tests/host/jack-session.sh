# Shared by the real-host tests: a JACK server of the test's own on the dummy driver, named from
# the test's PID so that parallel runs never meet, and stopped (with everything the test started)
# on exit. Source it; then start_jack, and run clients with JACK_DEFAULT_SERVER set.
skip_unless_installed() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "skipped: $tool is not installed (scripts/setup.sh installs it)"
            exit 77
        fi
    done
}

work=$(mktemp -d)
started_pids=()

stop_started() {
    local pid
    for pid in "${started_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${started_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap stop_started EXIT

start_jack() {
    export JACK_DEFAULT_SERVER="lumo-test-$$"
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
    started_pids+=($!)
    if ! jack_wait -w -t 10 >/dev/null; then
        echo "FAIL: the JACK server did not start"; cat "$work/jackd.log"; exit 1
    fi
}

fail() { echo "FAIL: $*"; exit 1; }
