#!/bin/sh
# with_library.sh <library> <folder below C:\windows> <command...>
# Runs the command with another simulated PowrProf.dll (a variant that lacks an entry point, say)
# in the place of the one in the prefix's system folder, and puts that one back afterwards.
set -u
target="$WINEPREFIX/drive_c/windows/$2/powrprof.dll"
saved="$target.saved-$$"
mv "$target" "$saved" || exit 1
trap 'rm -f "$target"; mv "$saved" "$target"' EXIT
cp "$1" "$target" || exit 1
shift 2
status=0
"$@" || status=$?
exit $status
