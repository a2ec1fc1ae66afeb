#!/usr/bin/env bash
# The LV2 bundle in jalv on a JACK server of its own: it loads with the Weight set by the host
# (-c lumo_weight=...), a tone runs through it for a few seconds and comes out finite and
# audible with no error from jalv, and a saved state (weight 70) loads with jalv -l.
# usage: jalv_test.sh LV2_BUNDLE URI LUMO_WAV_COMPARE
set -euo pipefail
bundle=$1 uri=$2 compare=$3
. "$(dirname "$0")/jack-session.sh"
skip_unless_installed jackd jack_wait jack_lsp jack_connect jack_simple_client jack_rec jalv

start_jack
export LV2_PATH
LV2_PATH=$(dirname "$bundle")

# A saved state as jalv writes one: JUCE keeps the plug-in's state as one base64 string.
state_text='<STATE noiseSeed="42"><PARAM id="weight" value="70.0"/></STATE>'
length=${#state_text}
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
state_blob=$( { printf 'VC2!'; printf "$(le32 "$length")"; printf '%s' "$state_text"; printf '\0'; } | base64 -w0)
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

run_jalv() { # name, jalv options...
    local name=$1; shift
    mkfifo "$work/$name.in"
    jalv -n "$name" -x "$@" "$uri" <"$work/$name.in" >"$work/$name.log" 2>&1 &
    started_pids+=($!)
    exec {keep}>"$work/$name.in" # holds jalv's console open until the test ends
    for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -q "^$name:audio_out_2$" && break; sleep 0.1; done
    jack_lsp | grep -q "^$name:audio_out_2$" || { cat "$work/$name.log"; fail "jalv ($*) did not start"; }
    jack_connect tone:output1 "$name:audio_in_1"
    jack_connect tone:output2 "$name:audio_in_2"
    jack_rec -f "$work/$name.wav" -d 3 -b 32 "$name:audio_out_1" "$name:audio_out_2" >/dev/null 2>&1 \
        || fail "jack_rec failed for $name"
    if grep -qiE "error|warning" "$work/$name.log"; then cat "$work/$name.log"; fail "jalv ($*) reported an error"; fi
    "$compare" "$work/$name.wav" | tee "$work/$name.stats"
    awk '{ if ($4 + 0 < -40) exit 1 }' "$work/$name.stats" || fail "no audible output from jalv ($*)"
}

jack_simple_client tone >/dev/null 2>&1 &
started_pids+=($!)
for _ in $(seq 50); do jack_lsp 2>/dev/null | grep -q '^tone:output2$' && break; sleep 0.1; done

run_jalv lumo-weight -c lumo_weight=60
run_jalv lumo-state -l "$work/state"
echo "jalv ran Lumo with a Weight set by the host and with a saved state, without error"
