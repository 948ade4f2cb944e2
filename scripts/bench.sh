#!/usr/bin/env bash
# Builds the x64 preset and runs ksidle-bench under Wine, in a Wine prefix of its own below the
# build tree, on the simulated power-policy library in memory, for 3, 30 and 300 schemes. Prints
# one Markdown table. Arguments go to the benchmark: --quick for a smoke run of a few seconds,
# --help for the others.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/environment.sh
root=$PWD

scripts/setup.sh

echo "== building (x64)" >&2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake --preset x64 && cmake --build --preset x64; } >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    exit 1
fi
bin=$root/build/x64/bin

prefix=$root/build/x64/bench-prefix
echo "== preparing the Wine prefix $prefix" >&2
scripts/wineprefix.sh "$prefix"

# "n,b": the benchmark loads the simulated PowrProf.dll by full path first, and Wine hands the
# module that one instead of its own.
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=powrprof=n,b
echo "== running ksidle-bench $*" >&2
wine "$bin/ksidle-bench.exe" "$@" 2> >(tr -d '\r' >&2) | tr -d '\r'
