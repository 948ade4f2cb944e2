#!/usr/bin/env bash
# Prints the file version of each Windows binary's version resource, "major.minor.build.revision"
# (an empty line for a file that has none), as Windows Installer compares files: the two DWORDs
# after its VS_FIXEDFILEINFO's signature (0xFEEF04BD) and structure version (1.0), each high
# word first. Read without Wine, for scripts/package.sh's File table and its test.
#
#   file_version.sh <file>...
set -euo pipefail

[ $# -ge 1 ] || {
    echo "usage: $0 <file>..." >&2
    exit 2
}
for file in "$@"; do
    at=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe\x00\x00\x01\x00' "$file" | head -n 1 | cut -d: -f1) || true
    if [ -z "$at" ]; then
        echo
        continue
    fi
    # Four 16-bit words, low one first within each DWORD.
    od -An -tu2 -j $((at + 8)) -N 8 "$file" | awk '{ print $2 "." $1 "." $4 "." $3 }'
done
