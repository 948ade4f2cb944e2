#!/usr/bin/env bash
# The many-process soak: holders of the x64 and the x86 build on one simulated machine, in a
# Wine prefix of its own below build/ that is removed afterwards. Needs both builds.
#
#   tests/soak/soak.sh            a new seed each run (printed)
#   SOAK_SEED=N tests/soak/soak.sh  the plan of an earlier run again
#
# The programs' output stays in build/soak-logs when the soak fails, or with SOAK_KEEP_LOGS=1.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
x64=$root/build/x64/bin
x86=$root/build/x86/bin
prefix=$root/build/soak-prefix
logs=$root/build/soak-logs

for bin in "$x64" "$x86"; do
    for program in ksidle-hold.exe ksidle_soak_capture.exe; do
        if [ ! -f "$bin/$program" ]; then
            echo "soak: $bin/$program is missing (build both presets first)" >&2
            exit 1
        fi
    done
done
if [ ! -f "$x64/ksidle_soak.exe" ]; then
    echo "soak: $x64/ksidle_soak.exe is missing (build the x64 preset first)" >&2
    exit 1
fi

export LC_ALL=C.UTF-8 WINEDEBUG=-all
cleanup() {
    WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
}
trap cleanup EXIT
rm -rf "$prefix" "$logs"
mkdir -p "$logs"
scripts/simmachine.sh "$prefix" "$x64" "$x86" >/dev/null
export WINEPREFIX=$prefix
# The prefix's own override makes every program load the simulated library.
unset WINEDLLOVERRIDES

status=0
wine "$x64/ksidle_soak.exe" --x86 "$(winepath -w "$x86")" --logs "$(winepath -w "$logs")" \
    ${SOAK_SEED:+--seed "$SOAK_SEED"} | tr -d '\r' || status=$?
if [ "$status" -eq 0 ] && [ "${SOAK_KEEP_LOGS:-0}" != 1 ]; then
    rm -rf "$logs"
elif [ "$status" -ne 0 ]; then
    echo "soak: the programs' output is in $logs"
fi
exit $status
