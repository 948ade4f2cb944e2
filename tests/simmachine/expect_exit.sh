#!/bin/sh
# expect_exit.sh <exit code> <text on stderr> <program> [args...]
# Runs a Windows program under Wine and passes when it ends with that exit code and says that
# text on standard error ("-": says nothing at all, on either output). For cases a test program
# cannot set up for a child of its own, such as a DLL override, which Wine takes only from the
# environment it starts with.
set -u
expected=$1
text=$2
shift 2
err=$(mktemp)
out=$(mktemp)
trap 'rm -f "$err" "$out"' EXIT
status=0
wine "$@" >"$out" 2>"$err" </dev/null || status=$?
if [ "$status" -ne "$expected" ]; then
    echo "exit code $status, expected $expected; standard error:" >&2
    cat "$err" >&2
    exit 1
fi
if [ "$text" = "-" ]; then
    if [ -s "$out" ] || [ -s "$err" ]; then
        echo "expected no output; standard output and error:" >&2
        cat "$out" "$err" >&2
        exit 1
    fi
    echo "exit code $status and no output, as expected"
    exit 0
fi
if ! tr -d '\r' <"$err" | grep -qF -- "$text"; then
    echo "standard error lacks \"$text\":" >&2
    cat "$err" >&2
    exit 1
fi
echo "exit code $status and \"$text\", as expected"
