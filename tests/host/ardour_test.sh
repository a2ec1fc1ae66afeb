#!/usr/bin/env bash
# Lumo in headless Ardour (ardour7-lua, Dummy backend), as VST3 and as LV2: a session plays a
# bounced bass region through Lumo with the Weight set from the session; the export must match
# lumo-render of the same file (same seed, same weight, a lead-in of silence), and the session,
# saved, reopened and exported again, must match the export made after the save in the first
# session, from the first sample.
# The limits: the noise floor. Lumo's output after silence does not depend on how long the
# silence lasted (its loudness match does not count silence, and its detectors' and learner's
# blocks wait for the signal), so neither the idle time before an export, which a live host never
# keeps to the sample, nor Ardour's re-activation of a VST3 before an export moves it; and the
# saved state holds where the part learner and the loudness match stand. What remains is Lumo's
# noise (-96 dBFS RMS), whose stream runs on with the samples, and the part level's glide through
# the idle time. Measured: -82.5 to -85.2 dBFS, level 0.000 dB, VST3 and LV2, both comparisons.
# usage: ardour_test.sh VST3_BUNDLE LV2_BUNDLE LV2_URI LUMO_RENDER LUMO_WAV_COMPARE
set -euo pipefail
vst3_bundle=$1 lv2_bundle=$2 lv2_uri=$3 render=$4 compare=$5
here=$(cd "$(dirname "$0")" && pwd)
. "$here/jack-session.sh" # skip_unless_installed, $work, fail
skip_unless_installed ardour7-lua
scanner=/usr/lib/ardour7/ardour-vst3-scanner
[ -x "$scanner" ] || { echo "skipped: $scanner is missing"; exit 77; }

max_diff_dbfs=-75        # export against lumo-render: largest difference, sample by sample
max_level_db=0.01        # and largest level difference, whole and first second
reopen_max_diff_dbfs=-75 # reopened against saved
reopen_max_level_db=0.01
lead_in=96000      # 2 s of silence; the session idles 1.5 s before each export, which is as settled
weight_vst3=60 weight_lv2=45

# Ardour's settings, caches and scripts go to the test's own folder.
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache HOME=$work/home
mkdir -p "$XDG_CONFIG_HOME/ardour7/scripts" "$XDG_CONFIG_HOME/ardour7/export" "$HOME"
cp "$here/ardour/lumo_test_bass.lua" "$XDG_CONFIG_HOME/ardour7/scripts/"
cp "$here/ardour/lumo-test-float.preset" "$XDG_CONFIG_HOME/ardour7/export/"
export VST3_PATH LV2_PATH LUMO_LV2_URI=$lv2_uri
VST3_PATH=$(cd "$(dirname "$vst3_bundle")" && pwd) LV2_PATH=$(cd "$(dirname "$lv2_bundle")" && pwd)

# The headless tool reads VST3 plug-ins only from the scanner's cache.
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -v "$vst3_bundle" >"$work/vst3-scan.log" 2>&1 \
    || { cat "$work/vst3-scan.log"; fail "the VST3 scanner rejected the bundle"; }

le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
state_blob() { # seed, weight: a saved state as the plug-in writes one
    local text="<STATE noiseSeed=\"$1\"><PARAM id=\"weight\" value=\"$2\"/></STATE>"
    printf 'VC2!'; printf "$(le32 ${#text})"; printf '%s' "$text"; printf '\0'
}

ardour_phase() { # format, weight, phase: one run of the session script; fails where Ardour did
    LUMO_FORMAT=$1 LUMO_WEIGHT=$2 LUMO_PHASE=$3 LUMO_SESSION_DIR="$work/$1/session" LUMO_EXPORT_DIR="$work/$1/export" \
        ardour7-lua "$here/ardour/session.lua" >"$work/$1-$3.log" 2>&1 && ! grep -q '^FAIL' "$work/$1-$3.log"
}

# ardour7-lua 7.3 now and then corrupts its own heap on a loaded machine: glibc aborts ("free():
# invalid next size", "corrupted size vs. prev_size") or malloc faults, in Ardour's frames only
# (PortExportChannel's and ExportProfileManager's destructors, Session::finalize_audio_export,
# Session::save_state). It happens with Ardour's own a-comp in Lumo's place too, with no Lumo code
# in the process; on a busy machine two runs in a row have failed so. A phase that failed in
# Ardour is run again from a clean start, up to four times in all; what the exports sound like
# is never tried twice.
ardour_attempts=4
run_session() { # format, weight, phase
    local attempt=1
    until ardour_phase "$@"; do
        echo "-- Ardour failed in $1, $3 (attempt $attempt of $ardour_attempts):"; tail -n 5 "$work/$1-$3.log"
        [ "$attempt" -lt "$ardour_attempts" ] || { cat "$work/$1-$3.log"; fail "Ardour ($1, $3)"; }
        attempt=$((attempt + 1))
        [ "$3" = create ] && rm -rf "$work/$1"
        [ "$3" = reopen ] && rm -rf "$work/$1/export/reopened"
    done
    grep '^host weight' "$work/$1-$3.log" || true
}

check_format() { # format, weight
    local format=$1 weight=$2 dir=$work/$1
    echo "== $format, weight $weight"
    run_session "$format" "$weight" create
    run_session "$format" "$weight" reopen
    local session=$dir/session export=$dir/export
    for take in first second reopened; do
        [ -f "$export/$take/export.wav" ] || { cat "$work/$format-"*.log; fail "$format: no $take export"; }
    done

    grep -q "host weight after set $weight.0" "$work/$format-create.log" || fail "$format: the host does not hold the Weight it set"

    # The plug-in's seed, from the state Ardour saved.
    if [ "$format" = VST3 ]; then
        sed -n 's/.*<chunk>\([^<]*\)<\/chunk>.*/\1/p' "$session/lumo.ardour" >"$dir/state.txt"
    else
        sed -n 's/.*StateString> "\([^"]*\)".*/\1/p' "$session"/plugins/*/state*/state.ttl | tail -n 1 >"$dir/state.txt"
    fi
    local seed
    seed=$("$compare" --seed-of "$dir/state.txt") || fail "$format: no noise seed in the saved state"
    state_blob "$seed" "$weight" >"$dir/state.bin"

    local sources=("$session"/interchange/*/audiofiles/bass%L.wav "$session"/interchange/*/audiofiles/bass%R.wav)
    "$compare" --join "${sources[@]}" "$dir/input.wav" --lead-in "$lead_in" || fail "$format: cannot read the bounced region"
    "$render" "$dir/input.wav" "$dir/render.wav" --state "$dir/state.bin" --no-learn --block 1024 --float >/dev/null \
        || fail "$format: lumo-render failed"

    echo "-- export against lumo-render"
    "$compare" "$dir/render.wav" "$export/first/export.wav" --skip "$lead_in" --max-diff-dbfs "$max_diff_dbfs" \
        --max-level-db "$max_level_db" || fail "$format: the export differs from lumo-render"
    echo "-- reopened session against the saved one"
    "$compare" "$export/second/export.wav" "$export/reopened/export.wav" --max-diff-dbfs "$reopen_max_diff_dbfs" \
        --max-level-db "$reopen_max_level_db" || fail "$format: the reopened session sounds different"
    # The Weight must have changed the sound: the renderer at the default weight differs.
    state_blob "$seed" 30 >"$dir/default-state.bin"
    "$render" "$dir/input.wav" "$dir/default.wav" --state "$dir/default-state.bin" --no-learn --block 1024 --float >/dev/null \
        || fail "$format: lumo-render failed"
    if [ "$weight" != 30 ] && "$compare" "$dir/default.wav" "$export/first/export.wav" --skip "$lead_in" --max-diff-dbfs -60 >/dev/null; then
        fail "$format: the Weight set from the session did not change the sound"
    fi
}

check_format VST3 "$weight_vst3"
check_format LV2 "$weight_lv2"
echo "Ardour ran Lumo (VST3 and LV2) with the Weight set from the session; exports match lumo-render, and the reopened session matches the saved one"
