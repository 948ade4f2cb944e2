#!/bin/sh
# Creates the given Wine prefix once (WoW64, so 32- and 64-bit programs both run in it).
set -eu
prefix=$1
if [ -f "$prefix/system.reg" ] && [ -f "$prefix/.ksidle-ready" ]; then
    exit 0
fi
mkdir -p "$prefix"
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs them and they would ask for downloads.
export WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >/dev/null 2>&1
wineserver -w
touch "$prefix/.ksidle-ready"
