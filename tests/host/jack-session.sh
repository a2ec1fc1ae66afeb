# Shared by the real-host tests: a JACK server of the test's own on the dummy driver, named from
# the test's PID so that parallel runs never meet, and a virtual display where a test needs one.
# Everything the test started is stopped on exit, clients first and the JACK server last, each
# with TERM and a wait: a server that is killed outright leaves its entry in JACK's registry in
# /dev/shm, and enough of those stop any new server from starting. Source it; then start_jack
# (and start_xvfb), and run clients with JACK_DEFAULT_SERVER (and DISPLAY) set.
skip_unless_installed() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "skipped: $tool is not installed (scripts/setup.sh installs it)"
            exit 77
        fi
    done
}

# JUCE connects to display :0 where DISPLAY is empty, which may be another test's virtual display,
# gone (and the plug-in's host with it) when that test ends: a display that does not exist instead,
# unless the test starts its own.
[ -n "${DISPLAY:-}" ] || export DISPLAY=:9999

work=$(mktemp -d)
started_pids=()
jack_pid=

stop_gracefully() { # pid: TERM, up to 5 s to finish, then KILL
    local pid=$1
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

stop_started() {
    local i
    for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do
        stop_gracefully "${started_pids[i]}"
    done
    [ -z "$jack_pid" ] || stop_gracefully "$jack_pid"
    rm -rf "$work"
}
trap stop_started EXIT
trap 'exit 143' TERM INT

fail() { echo "FAIL: $*"; exit 1; }

start_jack() {
    export JACK_DEFAULT_SERVER="lumo-test-$$"
    jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
    jack_pid=$!
    if ! jack_wait -w -t 10 >/dev/null 2>&1; then
        cat "$work/jackd.log"
        if grep -q "Too many servers already active" "$work/jackd.log"; then
            fail "the JACK server did not start: JACK's registry of servers (/dev/shm/jack-shm-registry)" \
                 "is full, most likely of servers that were killed rather than stopped; once no JACK server" \
                 "runs, remove /dev/shm/jack-shm-registry and the other /dev/shm/jack* files (or reboot)"
        fi
        kill -0 "$jack_pid" 2>/dev/null || fail "the JACK server did not start: jackd exited (its log is above)"
        fail "the JACK server did not start within 10 s (its log is above)"
    fi
}

start_xvfb() { # sets DISPLAY to a free display of a virtual X server of the test's own
    skip_unless_installed Xvfb
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
    started_pids+=($!)
    for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
    [ -s "$work/display" ] || fail "Xvfb did not start"
    export DISPLAY
    DISPLAY=":$(cat "$work/display")"
}
