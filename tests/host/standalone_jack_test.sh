#!/usr/bin/env bash
# The Standalone app on a virtual display while a JACK server runs: JACK is one of its device
# types and it joins the server as a client with its two inputs and outputs.
# usage: standalone_jack_test.sh STANDALONE
set -euo pipefail
app=$1
. "$(dirname "$0")/jack-session.sh"
skip_unless_installed jackd jack_wait jack_lsp Xvfb

start_jack
start_xvfb

mkdir -p "$work/home"
HOME="$work/home" "$app" >"$work/app.log" 2>&1 &
started_pids+=($!)

for _ in $(seq 100); do
    # One listing, both checked and shown: a second jack_lsp may fail to connect on a busy machine.
    ports="$(jack_lsp 2>/dev/null || true)"
    if echo "$ports" | grep -q '^JUCEJack:out_2$'; then
        echo "the Standalone joined the JACK server:"; echo "$ports" | grep '^JUCEJack:'
        exit 0
    fi
    sleep 0.1
done
jack_lsp || true
fail "the Standalone did not appear as a JACK client"
