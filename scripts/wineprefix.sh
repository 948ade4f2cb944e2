#!/bin/sh
# Creates the given Wine prefix once (WoW64, so 32- and 64-bit programs both run in it).
set -eu
. "$(dirname "$0")/environment.sh"
mkdir -p "$1"
# Wine wants an absolute path; a relative one would silently fall back to ~/.wine.
prefix=$(cd "$1" && pwd)
if [ -f "$prefix/system.reg" ] && [ -f "$prefix/.ksidle-ready" ]; then
    exit 0
fi
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs them and they would ask for downloads.
export WINEDLLOVERRIDES="mscoree,mshtml="

# A prefix takes about 1.3 GB (Wine copies its DLLs into it); a full disk is the usual reason
# for wineboot to fail, so say how much room there is.
free_kb=$(df -Pk "$prefix" | awk 'NR == 2 { print $4 }')
if [ -n "$free_kb" ] && [ "$free_kb" -lt 1600000 ]; then
    echo "wineprefix: only $((free_kb / 1024)) MB free at $prefix; a prefix needs about 1300 MB" >&2
fi

log="$prefix/.ksidle-wineboot.log"
boot() {
    status=0
    wineboot -i >"$log" 2>&1 || status=$?
    [ "$status" -ne 0 ] || wineserver -w >>"$log" 2>&1 || status=$?
}
boot
# Now and then, on a busy machine, a new prefix's first program cannot load kernel32.dll
# (c0000135) and leaves the prefix half made: it is made once more from nothing.
if [ "$status" -ne 0 ]; then
    wineserver -k >/dev/null 2>&1 || true
    find "$prefix" -mindepth 1 -delete
    boot
fi
if [ "$status" -ne 0 ]; then
    echo "wineprefix: creating $prefix failed (exit $status); wineboot printed:" >&2
    tail -n 40 "$log" >&2
    df -Ph "$prefix" >&2
    exit 1
fi
touch "$prefix/.ksidle-ready"
