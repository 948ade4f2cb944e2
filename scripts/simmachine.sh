#!/bin/sh
# Prepares a Wine prefix as a simulated machine: the simulated PowrProf.dll takes the place of
# the system's (64-bit in system32, 32-bit in syswow64), a DLL override makes Wine load it
# instead of its own, and its shared store starts with the platform's standard schemes. After
# it every program in the prefix, ksidle-hold and the module among them, sees the simulated
# machine with no environment variable.
#
#   simmachine.sh <prefix-dir> <x64-bin-dir> [<x86-bin-dir>]
#
# A bin folder is a build's bin folder (with sim/PowrProf.dll and simpower.exe); "-" (or an
# empty text) for <x64-bin-dir> prepares a 32-bit-only machine. Running it again re-installs what changed and
# resets the schemes.
set -eu

usage() {
    echo "usage: $0 <prefix-dir> <x64-bin-dir> [<x86-bin-dir>]" >&2
    exit 2
}
[ $# -ge 2 ] && [ $# -le 3 ] || usage
x64=$2
x86=${3:-}
[ "$x64" != "-" ] || x64=
[ "$x86" != "-" ] || x86=
[ -n "$x64" ] || [ -n "$x86" ] || usage

here=$(cd "$(dirname "$0")" && pwd)
. "$here/environment.sh"
sh "$here/wineprefix.sh" "$1"
prefix=$(cd "$1" && pwd)
export WINEPREFIX="$prefix" WINEDEBUG=-all
# The override in the prefix's registry is what counts here, not one of the caller's.
unset WINEDLLOVERRIDES

# install <bin-dir> <system folder>
install_library() {
    library="$1/sim/PowrProf.dll"
    target="$prefix/drive_c/windows/$2/powrprof.dll"
    if [ ! -f "$library" ]; then
        echo "simmachine: $library is missing (build the project first)" >&2
        exit 1
    fi
    if ! cmp -s "$library" "$target"; then
        cp "$library" "$target"
        echo "installed $library as C:\\windows\\$2\\powrprof.dll"
    fi
}
[ -z "$x64" ] || install_library "$x64" system32
[ -z "$x86" ] || install_library "$x86" syswow64

# simpower of the 64-bit build when there is one; either sees the same machine.
simpower="${x64:-$x86}/simpower.exe"
if [ ! -f "$simpower" ]; then
    echo "simmachine: $simpower is missing (build the project first)" >&2
    exit 1
fi

# Exit 3 means the library is not loaded from system32 or has no machine key yet; 0 or 1
# (no active scheme) means both are in place.
status=0
wine "$simpower" active >/dev/null 2>&1 || status=$?
if [ "$status" -eq 3 ]; then
    wine reg add 'HKCU\Software\Wine\DllOverrides' /v powrprof /t REG_SZ /d native /f >/dev/null
    wine reg add 'HKLM\Software\ksidle\SimulatedPower' /reg:64 /f >/dev/null
    echo "set the DLL override powrprof=native and created HKLM\\Software\\ksidle\\SimulatedPower"
fi
wine "$simpower" reset
echo "simulated machine ready in $prefix"
