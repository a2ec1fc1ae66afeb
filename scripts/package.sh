#!/usr/bin/env bash
# Builds the Debian package lumo_<version>_<arch>.deb from a Release build as shipped (no
# assertions, hardened; the `package` preset, in build-package/), checks it (tests/package/
# check-package.sh: its files, lv2ls, the installed lumo-render, lintian without errors) and
# prints where it is. Install it with `sudo apt install ./build-package/lumo_<version>_amd64.deb`.
#   LUMO_PACKAGE_BUILD_DIR   build directory (default: <repo>/build-package)
#   LUMO_JOBS                parallel build jobs (default: all cores)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${LUMO_PACKAGE_BUILD_DIR:-$root/build-package}"
jobs="${LUMO_JOBS:-$(nproc)}"

"$root/scripts/setup.sh"

if [ ! -f "$build/CMakeCache.txt" ]; then
    (cd "$root" && cmake --preset package -B "$build" >/dev/null)
fi
cmake --build "$build" --parallel "$jobs"

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version="$(cache_value CMAKE_PROJECT_VERSION)"
uri="$(cache_value LUMO_MANUFACTURER_WEBSITE)/plugins/lumo"
deb="$build/lumo_${version}_$(dpkg --print-architecture).deb"

rm -f "$deb"
(cd "$build" && cpack >/dev/null)
[ -f "$deb" ] || { echo "package: cpack made no $deb" >&2; exit 1; }

"$root/tests/package/check-package.sh" "$deb" --version "$version" --lv2-uri "$uri"
echo "package: $deb"
