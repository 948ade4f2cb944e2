#!/bin/sh
# with_stderr_file.sh <program> [args...]
# Runs a Windows test program under Wine with its Unix standard error going to a file, whose
# Windows path it finds in KSIDLE_STDERR_FILE. The programs it starts write Wine's debug channels
# there too (their standard error handle is another thing), so the test reads what they printed
# on a channel. The file is shown afterwards.
set -u
file=$(mktemp)
trap 'cat "$file" >&2; rm -f "$file"' EXIT
KSIDLE_STDERR_FILE="Z:$(printf '%s' "$file" | tr / '\\')"
export KSIDLE_STDERR_FILE
status=0
wine "$@" 2>>"$file" || status=$?
exit $status
