#!/usr/bin/env bash
# Installs every Debian package that Lumo's build, tests and tools need.
# Idempotent and quiet when everything is present. Runs as root, or through sudo.
set -euo pipefail

packages=(
    # toolchain and test frameworks
    build-essential cmake pkg-config git libgtest-dev libgmock-dev libbenchmark-dev
    # JUCE and the system libraries it builds against
    juce-modules-source libasound2-dev libfreetype-dev libx11-dev libxext-dev libxrandr-dev
    libxinerama-dev libxcursor-dev libpng-dev libjpeg-dev zlib1g-dev libflac-dev
    # text needs a font on a minimal system
    fonts-dejavu-core
    # the renderer's loudness report, the LV2 host test and headless window tests
    libebur128-dev liblilv-dev lilv-utils xvfb xauth x11-apps imagemagick
    # the Standalone's JACK device type, and the tests in real hosts (a JACK server on its dummy
    # driver, jalv, Ardour's headless session tool)
    libjack-jackd2-dev jackd2 jalv ardour
    # the release compiler, sanitizer builds, the libFuzzer targets, and llvm-profdata for the
    # engine's profile-guided build
    clang-14 libfuzzer-14-dev llvm-14
    # the Debian package: manual pages made from --help, and the package checker
    help2man lintian
    # the source formatter (scripts/format.sh)
    clang-format-14
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "setup: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
    exit 1
fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq >/dev/null
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
