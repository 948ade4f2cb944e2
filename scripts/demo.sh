#!/usr/bin/env bash
# The main job, end to end, on a simulated machine under Wine: register the module, hold one
# plug-in the way a capture device's proxy filter does, edit a value of the active scheme from
# outside, switch the active scheme, release, and check that every scheme holds its own values
# again (except the value edited during the hold, which keeps the user's value).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/environment.sh
root=$PWD

scripts/setup.sh

echo "== building (x64)"
cmake --preset x64 >/dev/null
cmake --build --preset x64 >/dev/null
bin=$root/build/x64/bin

prefix=$root/build/demo-prefix
echo "== preparing the simulated machine in $prefix"
scripts/simmachine.sh "$prefix" "$bin" >/dev/null
export WINEPREFIX=$prefix WINEDEBUG=-all
unset WINEDLLOVERRIDES

sim() { wine "$bin/simpower.exe" "$@" | tr -d '\r'; }
stamp() { date +%H:%M:%S.%3N; }
say() { printf '%s  [demo] %s\n' "$(stamp)" "$*"; }

sim reset >/dev/null
wine regsvr32 /s "$(winepath -w "$bin/ksidle.ax")"
say "registered ksidle.ax with regsvr32"

before=$(sim dump)
start=$(sim active)
other=$(printf '%s\n' "$before" | awk -v a="$start" '$1 == "scheme" && $2 != a { print $2; exit }')
name_of() { printf '%s\n' "$before" | awk -v g="$1" '$1 == "scheme" && $2 == g { $1 = $2 = $3 = ""; sub(/^ +/, ""); print; exit }'; }
edit_value=77

echo
echo "== the schemes before"
sim list
echo
say "holding one plug-in for 14 seconds (ksidle-hold)"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
wine "$bin/ksidle-hold.exe" --seconds 14 --interval 20 </dev/null | sed -u "s/\r$//" | tee "$log" &
hold=$!

# Wait until the plug-in is in place before acting.
for _ in $(seq 100); do grep -q "plug-in created" "$log" && break; sleep 0.1; done
grep -q "plug-in created" "$log" || say "the plug-in did not come up within 10 seconds; going on"
sleep 3
say "outside edit: $(name_of "$start") AC demote threshold -> $edit_value"
sim set "$start" demote-threshold ac "$edit_value"
sleep 4
say "outside switch: active scheme -> $(name_of "$other")"
sim activate "$other"
wait "$hold" && hold_status=0 || hold_status=$?

after=$(sim dump)
echo
echo "== the schemes after"
sim list

# Every value as before, except the one edited during the hold, which keeps the user's value.
expected=$(printf '%s\n' "$before" | grep '^value' |
    sed "s/^value $start demote-threshold ac .*/value $start demote-threshold ac $edit_value/")
actual=$(printf '%s\n' "$after" | grep '^value')
echo
echo "== verdict"
ok=1
while read -r scheme; do
    lines_expected=$(printf '%s\n' "$expected" | grep "^value $scheme ")
    lines_actual=$(printf '%s\n' "$actual" | grep "^value $scheme " || true)
    if [ "$lines_expected" = "$lines_actual" ]; then
        note=""
        [ "$scheme" = "$start" ] && note=" (AC demote threshold keeps your edit, $edit_value)"
        echo "  $(name_of "$scheme"): its own values again$note"
    else
        ok=0
        echo "  $(name_of "$scheme"): NOT its own values:"
        diff <(printf '%s\n' "$lines_expected") <(printf '%s\n' "$lines_actual") | sed 's/^/    /' || true
    fi
done < <(printf '%s\n' "$before" | awk '$1 == "scheme" { print $2 }')
if [ "$(sim active)" = "$other" ]; then
    echo "  active scheme: $(name_of "$other"), the one you switched to"
else
    ok=0
    echo "  active scheme: NOT $(name_of "$other"), the one you switched to"
fi
[ "$hold_status" -eq 0 ] || { ok=0; echo "  ksidle-hold reported NOT restored (exit $hold_status)"; }
wine regsvr32 /s /u "$(winepath -w "$bin/ksidle.ax")"

if [ $ok -eq 1 ]; then
    echo "verdict: every scheme holds its own values again, and your edit stayed"
else
    echo "verdict: NOT restored"
    exit 1
fi
