#!/bin/sh
# setup_machine.sh <scripts-dir> <prefix> <x64-bin> [<x86-bin>]
# Prepares the tests' simulated machine with scripts/simmachine.sh. An x86 bin folder that has
# not been built (yet) is left out instead of failing, so that a 64-bit build tests alone.
set -eu
scripts=$1
prefix=$2
x64=$3
x86=${4:--}
if [ "$x86" != "-" ] && [ ! -f "$x86/sim/PowrProf.dll" ]; then
    echo "no x86 build at $x86: a 64-bit machine only"
    x86=-
fi
exec sh "$scripts/simmachine.sh" "$prefix" "$x64" "$x86"
