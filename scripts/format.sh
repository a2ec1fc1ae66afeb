#!/usr/bin/env bash
# Formats the project's C++ sources with clang-format 14 and the style in .clang-format.
#
#   scripts/format.sh            formats every source file in place
#   scripts/format.sh --check    changes nothing; lists what is not formatted and fails if any
#                                (clang-format --dry-run --Werror)
#   scripts/format.sh [--check] FILE...   only these files
#
# The sources are the .cpp and .h files git tracks (build folders and generated code are not).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
check=0
files=()
for argument in "$@"; do
    case "$argument" in
        --check) check=1 ;;
        -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
        -*) echo "format: unknown option $argument" >&2; exit 2 ;;
        *) files+=("$argument") ;;
    esac
done

formatter="${CLANG_FORMAT:-clang-format-14}"
command -v "$formatter" >/dev/null || { echo "format: $formatter is missing (apt-get install clang-format-14)" >&2; exit 1; }

cd "$root"
if [ ${#files[@]} -eq 0 ]; then
    mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
fi

if [ "$check" -eq 1 ]; then
    unformatted=()
    for file in "${files[@]}"; do
        "$formatter" --style=file --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
    done
    if [ ${#unformatted[@]} -gt 0 ]; then
        printf '%s\n' "${unformatted[@]}" >&2
        echo "format: ${#unformatted[@]} of ${#files[@]} files are not formatted; run scripts/format.sh" >&2
        exit 1
    fi
    echo "format: all ${#files[@]} files are formatted"
else
    printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" "$formatter" --style=file -i
fi
