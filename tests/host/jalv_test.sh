#!/usr/bin/env bash
# The LV2 bundle in jalv's console on a JACK server of its own. Three runs, a tone through each
# for a few seconds with no error from jalv and audible, finite output, each reading the Weight
# (the plug-in's control port "weight") with jalv's "controls" command:
# - no settings: the default, 30; then "weight = 75" at the prompt sets it;
# - -c weight=60: the Weight set on jalv's command line;
# - -l with a state saved at weight 70, as jalv saves one (the plug-in's state and the port's
#   value): the restored Weight.
# That the plug-in takes the port's value is checked where its output can be compared with the
# renderer's (the host-formats test).
# usage: jalv_test.sh LV2_BUNDLE URI LUMO_WAV_COMPARE
set -euo pipefail
bundle=$1 uri=$2 compare=$3
. "$(dirname "$0")/jack-session.sh"
skip_unless_installed jackd jack_wait jack_lsp jack_connect jack_metro jack_rec jalv

start_jack
export LV2_PATH
LV2_PATH=$(cd "$(dirname "$bundle")" && pwd)

# A saved state as jalv writes one: JUCE keeps the plug-in's state as one string, its binary state
# in JUCE's own base64 form.
state_text='<STATE noiseSeed="42"><PARAM id="weight" value="70.0"/></STATE>'
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
{ printf 'VC2!'; printf "$(le32 ${#state_text})"; printf '%s' "$state_text"; printf '\0'; } >"$work/state.bin"
state_blob=$("$compare" --lv2-state-string "$work/state.bin")
mkdir -p "$work/state"
cat >"$work/state/manifest.ttl" <<TTL
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<state.ttl> a pset:Preset ; lv2:appliesTo <$uri> ; rdfs:seeAlso <state.ttl> .
TTL
cat >"$work/state/state.ttl" <<TTL
@prefix atom: <http://lv2plug.in/ns/ext/atom#> .
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<> a pset:Preset ; lv2:appliesTo <$uri> ;
   lv2:port [ lv2:symbol "weight" ; pset:value 70.0 ] ;
   state:state [ <$uri:StateString> "$state_blob" ] .
TTL

# The first and the last Weight jalv printed (it prints it as it starts, at each "controls" and
# after a setting).
weights_read() { sed -n 's/^\(> \)*weight = \([0-9.]*\)$/\2/p' "$1" | sed -n '1p;$p' | tr '\n' ' '; }

run_jalv() { # name, the first and last Weight jalv must print, then jalv's options...
    local name=$1 expected=$2; shift 2
    # jalv reads its commands from a pipe, which stays open until the recording is done (on a
    # loaded machine jalv may take seconds to start), and exits when it closes.
    local commands=$work/$name.commands
    trap '' PIPE # a jalv that has died fails the checks below, not the write to its pipe
    mkfifo "$commands"
    jalv -n "$name" -x "$@" "$uri" <"$commands" >"$work/$name.log" 2>&1 &
    local pid=$!
    started_pids+=($pid)
    exec 9>"$commands"
    for _ in $(seq 300); do jack_lsp 2>/dev/null | grep -q "^$name:audio_out_2$" && break; sleep 0.1; done
    jack_lsp | grep -q "^$name:audio_out_2$" || { exec 9>&-; cat "$work/$name.log"; fail "jalv ($*) did not start"; }
    echo controls >&9 || true
    jack_connect tone:240_bpm "$name:audio_in_1"
    jack_connect tone:240_bpm "$name:audio_in_2"
    jack_rec -f "$work/$name.wav" -d 3 -b 32 "$name:audio_out_1" "$name:audio_out_2" >/dev/null 2>&1 \
        || { exec 9>&-; fail "jack_rec failed for $name"; }
    if [ "$name" = lumo-default ]; then
        echo "weight = 75" >&9 || true
        sleep 0.5
        echo controls >&9 || true
    fi
    sleep 0.5
    exec 9>&-
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    stop_gracefully "$pid"
    if grep -qiE "error|warning|no control" "$work/$name.log"; then cat "$work/$name.log"; fail "jalv ($*) reported an error"; fi
    "$compare" "$work/$name.wav" | tee "$work/$name.stats"
    awk '{ if ($4 + 0 < -40) exit 1 }' "$work/$name.stats" || fail "no audible output from jalv ($*)"

    local read
    read=$(weights_read "$work/$name.log")
    echo "jalv ($*): controls read Weight ${read:-nothing}"
    awk -v got="$read" -v want="$expected" 'BEGIN { n = split(got, g, " "); m = split(want, w, " ");
        if (n != m) exit 1; for (i = 1; i <= n; ++i) if (g[i] + 0 != w[i] + 0) exit 1 }' \
        || { cat "$work/$name.log"; fail "jalv ($*) read the Weight as '${read}', not '$expected'"; }
}

# A bass-like tone: 82 Hz notes of 200 ms, four a second.
jack_metro -n tone -b 240 -f 82 -A 0.7 -D 200 -a 2 -d 80 >/dev/null 2>&1 &
started_pids+=($!)
for _ in $(seq 50); do jack_lsp 2>/dev/null | grep -q '^tone:240_bpm$' && break; sleep 0.1; done

run_jalv lumo-default "30 75"
run_jalv lumo-weight "60 60" -c weight=60
run_jalv lumo-state "70 70" -l "$work/state"
echo "jalv read and set the plug-in's Weight (default, at its prompt, on its command line, restored from a saved state) and ran audio through it without error"
