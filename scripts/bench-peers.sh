#!/usr/bin/env bash
# Times Lumo against other compressors in one process: Lumo's built LV2 plug-in (weights 30 and
# 100), its engine alone (mono and stereo, on AVX2 and on the processor's best instruction set)
# and Debian's LSP Compressor Stereo and Mono, Calf Compressor, ZamCompX2 and ZamComp (ratio 4,
# threshold -24 dBFS), loaded through lilv and run in interleaved rounds on the built-in bass
# line at 48 kHz in 256-frame blocks, pinned to one core. Prints ns per frame (fastest and median
# round) and the ratios of Lumo to the fastest stereo and the fastest mono peer.
#   LUMO_BUILD_DIR        build directory (default: <repo>/build; built first)
#   LUMO_BENCH_CORE       the core to run on (default: the last one)
#   LUMO_PEERS_ROUNDS     timed rounds (default 9)
#   LUMO_PEERS_SECONDS    seconds of the bass line per subject and round (default 8)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMO_BUILD_DIR:-$root/build}"
core="${LUMO_BENCH_CORE:-$(( $(nproc) - 1 ))}"

# The peers: Debian's packages of them, installed here only (nothing else needs them).
peers=(lsp-plugins-lv2 calf-plugins zam-plugins)
missing=()
for p in "${peers[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then
        as_root=()
    elif command -v sudo >/dev/null 2>&1; then
        as_root=(sudo)
    else
        echo "bench-peers: ${missing[*]} missing and neither root nor sudo is available" >&2
        exit 1
    fi
    echo "bench-peers: installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    "${as_root[@]}" apt-get update -qq >/dev/null
    "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

LUMO_BUILD_DIR="$build" "$root/scripts/build.sh"

bundle="$(find "$build" -type d -name Lumo.lv2 -path '*LV2*' | head -n 1)"
if [ -z "$bundle" ] || [ ! -x "$build/bin/lumo_peer_bench" ]; then
    echo "bench-peers: the build has no Lumo.lv2 or no lumo_peer_bench (needs JUCE, the benchmarks and lilv)" >&2
    exit 1
fi

exec taskset -c "$core" "$build/bin/lumo_peer_bench" "$bundle" \
    --rounds "${LUMO_PEERS_ROUNDS:-9}" --seconds "${LUMO_PEERS_SECONDS:-8}"
