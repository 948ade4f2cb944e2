#!/bin/sh
# Creates the given Wine prefix once (WoW64, so 32- and 64-bit programs both run in it).
set -eu
mkdir -p "$1"
# Wine wants an absolute path; a relative one would silently fall back to ~/.wine.
prefix=$(cd "$1" && pwd)
if [ -f "$prefix/system.reg" ] && [ -f "$prefix/.ksidle-ready" ]; then
    exit 0
fi
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs them and they would ask for downloads.
export WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1
wineserver -w
touch "$prefix/.ksidle-ready"
