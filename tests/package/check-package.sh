#!/usr/bin/env bash
# Checks a built Debian package of Lumo: installs it into a scratch root with dpkg -x, compares its
# files with expected-files.txt, checks its control fields, its changelog's version, that lv2ls
# (LV2_PATH pointing into the scratch root) finds the plug-in there, that the installed
# lumo-render --help runs, and that lintian reports no errors.
#
#   check-package.sh DEB --version V --lv2-uri URI
#   check-package.sh --from-build BUILD --version V --lv2-uri URI
#
# --from-build first packs an existing build directory with its CPack configuration, into a
# scratch folder (the test suite does this with its own build, so that it costs no second build).
# Exits 77 (a skipped test) where dpkg-deb, lintian, lv2ls or cpack is missing.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
deb="" build="" version="" uri=""
while [ $# -gt 0 ]; do
    case "$1" in
        --from-build) build="$2"; shift 2 ;;
        --version) version="$2"; shift 2 ;;
        --lv2-uri) uri="$2"; shift 2 ;;
        -*) echo "check-package: unknown option $1" >&2; exit 2 ;;
        *) deb="$1"; shift ;;
    esac
done
if { [ -z "$deb" ] && [ -z "$build" ]; } || [ -z "$version" ] || [ -z "$uri" ]; then
    sed -n '7,8p' "$0" >&2
    exit 2
fi

for tool in dpkg-deb lintian lv2ls lv2info cpack; do
    if ! command -v "$tool" >/dev/null; then
        echo "check-package: $tool is missing (scripts/setup.sh installs it); skipped"
        exit 77
    fi
done

scratch="$(mktemp -d "${TMPDIR:-/tmp}/lumo-package-check.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "check-package: FAILED: $*" >&2; failures=$((failures + 1)); }

if [ -n "$build" ]; then
    if ! cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
        cat "$scratch/cpack.log" >&2
        echo "check-package: cpack failed" >&2
        exit 1
    fi
    deb="$(ls "$scratch"/out/lumo_*.deb)"
fi

arch="$(dpkg --print-architecture)"
[ "$(basename "$deb")" = "lumo_${version}_${arch}.deb" ] || fail "file name $(basename "$deb"), expected lumo_${version}_${arch}.deb"

# Control fields: name, version, and dependencies found by dpkg-shlibdeps (run-time libraries,
# never the build's -dev packages).
[ "$(dpkg-deb -f "$deb" Package)" = lumo ] || fail "Package is not lumo"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is $(dpkg-deb -f "$deb" Version), expected $version"
depends="$(dpkg-deb -f "$deb" Depends)"
grep -q 'libc6 (>=' <<<"$depends" || fail "Depends lacks libc6: $depends"
if grep -q -- '-dev' <<<"$depends"; then fail "Depends names a -dev package: $depends"; fi
# The standalone app opens JACK's client library by name when it runs.
grep -q 'libjack' <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "Recommends lacks JACK's client library"

# The files, exactly.
root="$scratch/root"
dpkg -x "$deb" "$root"
(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort) >"$scratch/files.txt"
LC_ALL=C sort "$here/expected-files.txt" >"$scratch/expected.txt"
if ! diff -u "$scratch/expected.txt" "$scratch/files.txt" >"$scratch/files.diff"; then
    cat "$scratch/files.diff" >&2
    fail "the package's files differ from expected-files.txt (- expected, + packed)"
fi

# The changelog names this version first (bump the version, write its entry).
first="$(zcat "$root/usr/share/doc/lumo/changelog.gz" | head -1)"
case "$first" in
    "lumo ($version) "*) ;;
    *) fail "changelog starts with '$first', not with version $version" ;;
esac

# Hosts find the LV2 plug-in where the package puts it. (Each listing is taken whole before it is
# searched: grep -q stopping early would fail the pipeline with the lister's broken pipe.)
plugins="$(LV2_PATH="$root/usr/lib/lv2" lv2ls)"
if ! grep -qxF "$uri" <<<"$plugins"; then
    fail "lv2ls with LV2_PATH=$root/usr/lib/lv2 does not list $uri"
elif ! grep -qF "file://$root/usr/lib/lv2/Lumo.lv2/libLumo.so" <<<"$(LV2_PATH="$root/usr/lib/lv2" lv2info "$uri")"; then
    fail "lv2info $uri does not name the installed binary"
fi

# The installed tool runs.
if ! help="$(DISPLAY=:9999 "$root/usr/bin/lumo-render" --help 2>&1)"; then
    fail "the installed lumo-render --help failed: $help"
elif ! grep -q "lumo-render" <<<"$help"; then
    fail "the installed lumo-render --help says nothing about lumo-render"
fi

# lintian: no errors. Warnings and notes are listed in the README.
lintian --tag-display-limit 0 "$deb" >"$scratch/lintian.txt" 2>&1 || true
grep -v "running with root privileges" "$scratch/lintian.txt" || true
if grep -q '^E: ' "$scratch/lintian.txt"; then
    fail "lintian reports errors"
fi

if [ "$failures" -gt 0 ]; then
    echo "check-package: $failures check(s) failed for $deb" >&2
    exit 1
fi
echo "check-package: $(basename "$deb"): $(wc -l <"$scratch/files.txt") files as expected, lv2ls finds $uri, lumo-render --help runs, no lintian errors"
