#!/usr/bin/env bash
# The main job, end to end, on a simulated machine under Wine: register the module, hold one
# plug-in the way a capture device's proxy filter does, edit a value of the active scheme from
# outside, switch the active scheme, release, and check that every scheme holds its own values
# again (except the value edited during the hold, which keeps the user's value). Then a holder
# killed while holding: the scheme stays held, the hold journal shows the holder gone, and the
# next holder gives the values back. Last, holding only while the camera runs: a plug-in created
# and left stopped holds nothing, Run holds, a quick Stop and Run costs nothing, and a Stop gives
# the values back after the release delay.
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
# A fresh machine: no holds recorded by an earlier run.
wine reg delete 'HKCU\Software\Ambrel\IDLE_Monitor\Holds' /f >/dev/null 2>&1 || true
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
log_killed=$(mktemp)
trap 'rm -f "$log" "$log_killed"' EXIT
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
active_after=$(sim active)
echo
echo "== the schemes after"
sim list

echo
echo "== a holder killed while holding"
sim reset >/dev/null
before_kill=$(sim dump)
say "holding one plug-in until it is killed (ksidle-hold)"
wine "$bin/ksidle-hold.exe" --seconds 60 --interval 20 </dev/null | sed -u "s/\r$//" | tee "$log_killed" &
killed_hold=$!
for _ in $(seq 100); do grep -q "plug-in created" "$log_killed" && break; sleep 0.1; done
sleep 1
# Its Windows process id, from the hold journal: `$!` is Wine's start.exe, not the program.
holder=$(wine "$bin/ksidle-hold.exe" --status | tr -d '\r' |
    sed -n 's/^  process \([0-9]*\) (ksidle-hold.exe), since .*: alive$/\1/p' | head -n 1)
if [ -n "$holder" ]; then
    say "killing process $holder the way Task Manager's End task does (taskkill /f)"
    wine taskkill /f /pid "$holder" >/dev/null
else
    say "the holder does not show in the hold journal; ending it through its wrapper instead"
    kill "$killed_hold" 2>/dev/null || true
fi
wait "$killed_hold" || true
stuck=$(sim dump)

echo
echo "== the schemes after the kill"
sim list
echo
echo "== ksidle-hold --status"
# Exit code 9: a recovery is due, which is what this shows.
{ wine "$bin/ksidle-hold.exe" --status || true; } | tr -d '\r'
echo
say "the next holder: ksidle-hold for 4 seconds"
wine "$bin/ksidle-hold.exe" --seconds 4 --interval 20 </dev/null | sed -u "s/\r$//" &&
    next_status=0 || next_status=$?
after_next=$(sim dump)
echo
echo "== the schemes after the next holder"
sim list

echo
echo "== holding only while the camera runs (m_holdWhileRunning 1, m_releaseDelayMs 2000)"
sim reset >/dev/null
configure() { wine reg "$@" /reg:64 >/dev/null 2>&1 || true; }
configure add 'HKLM\Software\Ambrel\IDLE_Monitor' /v m_holdWhileRunning /t REG_DWORD /d 1 /f
configure add 'HKLM\Software\Ambrel\IDLE_Monitor' /v m_releaseDelayMs /t REG_DWORD /d 2000 /f
before_running=$(sim dump)
log_running=$(mktemp)
trap 'rm -f "$log" "$log_killed" "$log_running"' EXIT
say "ksidle-hold as a graph: runs at 2 s, stops at 4 s, runs again at 5 s, stops at 7 s, released at 12 s"
wine "$bin/ksidle-hold.exe" --seconds 12 --interval 20 --run-after 2 --stop-after 4 \
    --run-after 5 --stop-after 7 </dev/null | sed -u "s/\r$//" | tee "$log_running" &
running_hold=$!
for _ in $(seq 100); do grep -q "plug-in created" "$log_running" && break; sleep 0.1; done
sleep 1
created_stopped=$(sim dump)
say "created and stopped: $([ "$created_stopped" = "$before_running" ] && echo "nothing held" || echo "HELD")"
sleep 2
while_running=$(sim dump)
say "running: $([ "$while_running" != "$before_running" ] && echo "held" || echo "NOT held")"
sleep 7.5
after_delay=$(sim dump)
say "stopped for longer than the delay: $([ "$after_delay" = "$before_running" ] && echo "values back" || echo "STILL held")"
wait "$running_hold" && running_status=0 || running_status=$?
configure delete 'HKLM\Software\Ambrel\IDLE_Monitor' /v m_holdWhileRunning /f
configure delete 'HKLM\Software\Ambrel\IDLE_Monitor' /v m_releaseDelayMs /f
# Value changes between the quick Stop and the last Stop: none, the Run came within the delay.
quick_changes=$(sed -n '/Stop: /,/Stop: /p' "$log_running" | grep -c -- ' -> ' || true)

wine regsvr32 /s /u "$(winepath -w "$bin/ksidle.ax")"

ok=1
# compare_schemes <expected value lines> <dump> [scheme whose AC demote threshold was edited]
compare_schemes() {
    local expected=$1 actual edited=${3:-} scheme lines_expected lines_actual note
    actual=$(printf '%s\n' "$2" | grep '^value')
    while read -r scheme; do
        lines_expected=$(printf '%s\n' "$expected" | grep "^value $scheme ")
        lines_actual=$(printf '%s\n' "$actual" | grep "^value $scheme " || true)
        if [ "$lines_expected" = "$lines_actual" ]; then
            note=""
            [ "$scheme" = "$edited" ] && note=" (AC demote threshold keeps your edit, $edit_value)"
            echo "    $(name_of "$scheme"): its own values again$note"
        else
            ok=0
            echo "    $(name_of "$scheme"): NOT its own values:"
            diff <(printf '%s\n' "$lines_expected") <(printf '%s\n' "$lines_actual") | sed 's/^/      /' || true
        fi
    done < <(printf '%s\n' "$before" | awk '$1 == "scheme" { print $2 }')
}

echo
echo "== verdict"
echo "  the hold with an edit and a switch:"
# Every value as before, except the one edited during the hold, which keeps the user's value.
expected=$(printf '%s\n' "$before" | grep '^value' |
    sed "s/^value $start demote-threshold ac .*/value $start demote-threshold ac $edit_value/")
compare_schemes "$expected" "$after" "$start"
if [ "$active_after" = "$other" ]; then
    echo "    active scheme: $(name_of "$other"), the one you switched to"
else
    ok=0
    echo "    active scheme: NOT $(name_of "$other"), the one you switched to"
fi
[ "$hold_status" -eq 0 ] || { ok=0; echo "    ksidle-hold reported NOT restored (exit $hold_status)"; }
echo "  a holder killed while holding, then the next holder:"
if [ "$stuck" = "$before_kill" ]; then
    ok=0
    echo "    NOT shown: the killed holder left nothing held"
else
    echo "    $(name_of "$start") stayed held after the kill, as the journal showed"
fi
compare_schemes "$(printf '%s\n' "$before_kill" | grep '^value')" "$after_next"
[ "$next_status" -eq 0 ] || { ok=0; echo "    the next ksidle-hold reported NOT restored (exit $next_status)"; }

echo "  holding only while the camera runs:"
if [ "$created_stopped" = "$before_running" ]; then
    echo "    a plug-in created and left stopped held nothing"
else
    ok=0
    echo "    NOT so: a plug-in created and left stopped held"
fi
if [ "$while_running" != "$before_running" ]; then
    echo "    Run held the active scheme"
else
    ok=0
    echo "    NOT so: Run held nothing"
fi
if [ "$quick_changes" = 0 ]; then
    echo "    a Stop and a Run within the delay wrote nothing"
else
    ok=0
    echo "    NOT so: a Stop and a Run within the delay changed $quick_changes values"
fi
if [ "$after_delay" = "$before_running" ]; then
    echo "    the last Stop gave the values back after the delay, before the release"
else
    ok=0
    echo "    NOT so: the values were still held after the last Stop and its delay"
fi
[ "$running_status" -eq 0 ] || { ok=0; echo "    ksidle-hold reported NOT restored (exit $running_status)"; }

if [ $ok -eq 1 ]; then
    echo "verdict: every scheme holds its own values again, your edit stayed, the killed holder's values came back, and the hold followed the graph"
else
    echo "verdict: NOT restored"
    exit 1
fi
