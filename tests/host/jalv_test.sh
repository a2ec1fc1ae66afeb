#!/usr/bin/env bash
# The LV2 bundle in jalv on a JACK server of its own, with jalv's GTK window on a virtual display
# (jalv passes the host's settings to the plug-in only while a UI is open). Three runs, a tone
# through each for a few seconds with no error from jalv and audible, finite output:
# - no settings: the Weight jalv reads from the plug-in (its patch:Get answered) is the default;
# - -c lumo_weight=60: the plug-in reports the Weight the host set;
# - -l with a saved state at weight 70: the plug-in reports the restored Weight.
# usage: jalv_test.sh LV2_BUNDLE URI LUMO_WAV_COMPARE
set -euo pipefail
bundle=$1 uri=$2 compare=$3
. "$(dirname "$0")/jack-session.sh"
skip_unless_installed jackd jack_wait jack_lsp jack_connect jack_metro jack_rec jalv.gtk3

start_jack
start_xvfb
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
   state:state [ <$uri:StateString> "$state_blob" ] .
TTL

# The Weight the plug-in last reported to jalv (the value of the last patch:Set it sent).
reported_weight() { # dump
    awk -v property="<$uri:weight>" '
        /^## / { from_plugin = /Plugin => UI/ }
        from_plugin && index($0, "patch:property " property) { wanted = 1 }
        from_plugin && wanted && /patch:value/ { match($0, /"[^"]*"/); value = substr($0, RSTART + 1, RLENGTH - 2); wanted = 0 }
        END { print value }' "$1"
}

run_jalv() { # name, expected weight, jalv options...
    local name=$1 expected=$2; shift 2
    jalv.gtk3 -n "$name" -x -d "$@" "$uri" >"$work/$name.log" 2>&1 &
    local pid=$!
    started_pids+=($pid)
    for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q "^$name:audio_out_2$" && break; sleep 0.1; done
    jack_lsp | grep -q "^$name:audio_out_2$" || { cat "$work/$name.log"; fail "jalv ($*) did not start"; }
    jack_connect tone:240_bpm "$name:audio_in_1"
    jack_connect tone:240_bpm "$name:audio_in_2"
    jack_rec -f "$work/$name.wav" -d 3 -b 32 "$name:audio_out_1" "$name:audio_out_2" >/dev/null 2>&1 \
        || fail "jack_rec failed for $name"
    stop_gracefully "$pid"
    if grep -qiE "error|warning" "$work/$name.log"; then cat "$work/$name.log"; fail "jalv ($*) reported an error"; fi
    "$compare" "$work/$name.wav" | tee "$work/$name.stats"
    awk '{ if ($4 + 0 < -40) exit 1 }' "$work/$name.stats" || fail "no audible output from jalv ($*)"

    grep -q "a patch:Get" "$work/$name.log" || { cat "$work/$name.log"; fail "jalv ($*) did not ask for the Weight"; }
    local reported
    reported=$(reported_weight "$work/$name.log")
    echo "jalv ($*): the plug-in reports Weight ${reported:-nothing}"
    awk -v got="$reported" -v want="$expected" 'BEGIN { exit !(got != "" && got + 0 == want + 0) }' \
        || { cat "$work/$name.log"; fail "jalv ($*) read the Weight as '${reported}', not $expected"; }
}

# A bass-like tone: 82 Hz notes of 200 ms, four a second.
jack_metro -n tone -b 240 -f 82 -A 0.7 -D 200 -a 2 -d 80 >/dev/null 2>&1 &
started_pids+=($!)
for _ in $(seq 50); do jack_lsp 2>/dev/null | grep -q '^tone:240_bpm$' && break; sleep 0.1; done

run_jalv lumo-default 30
run_jalv lumo-weight 60 -c lumo_weight=60
run_jalv lumo-state 70 -l "$work/state"
echo "jalv read the plug-in's Weight (default, set by the host, restored from a saved state) and ran audio through it without error"
