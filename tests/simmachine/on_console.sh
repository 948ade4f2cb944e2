#!/bin/sh
# on_console.sh <start_without_handles.exe> <ksidle-recover.exe>
# ksidle-recover answers on the console of the program that started it: a console program on a
# terminal (script(1) gives it one) starts it with no standard handles, so that what it prints
# reaches the terminal only through that console. Its help and version with exit 0, a refused
# argument with exit 2.
set -u
starter=$1
program=$2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
failures=0

# expect <exit code> <text on the terminal> <argument>
expect() {
    status=0
    # Into a file: a pipe would wait for the Wine server too.
    script -qec "wine '$starter' '$program' '$3'" /dev/null </dev/null >"$out" 2>&1 || status=$?
    # Without carriage returns and the terminal's cursor controls.
    if [ "$status" -eq "$1" ] && tr -d '\r' <"$out" | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' |
        grep -qxF -- "$2"; then
        echo "ok: $3: exit $status, \"$2\""
    else
        echo "FAIL: $3: exit $status (expected $1), the terminal showed:"
        cat "$out"
        failures=$((failures + 1))
    fi
}

expect 0 "ksidle-recover $KSIDLE_PROJECT_VERSION" --version
expect 0 "usage: ksidle-recover [--uninstall | --help | --version]" /?
expect 2 "ksidle-recover: unknown argument: --recover" --recover
[ "$failures" -eq 0 ]
