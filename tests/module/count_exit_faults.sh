#!/bin/sh
# Runs the module test program many times, several at once, and counts the runs whose tests all
# passed but whose exit was not clean (a fault at exit shows as status 139). Not part of the
# test command: a measurement, best taken while the machine is busy.
#   tests/module/count_exit_faults.sh <build folder> [runs] [at once]
# e.g. tests/module/count_exit_faults.sh build/x86 300 10
set -u
build=$(cd "$1" && pwd)
runs=${2:-300}
parallel=${3:-10}
out=$(mktemp -d)
export LC_ALL=C.UTF-8 WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES=powrprof=n,b

run() {
    wine "$build/bin/module_tests.exe" >"$out/$1.txt" 2>&1
    echo $? >"$out/$1.status"
}

i=0
while [ "$i" -lt "$runs" ]; do
    j=0
    while [ "$j" -lt "$parallel" ] && [ "$i" -lt "$runs" ]; do
        run "$i" &
        i=$((i + 1))
        j=$((j + 1))
    done
    wait
done

clean=0 faulted=0 failed=0
i=0
while [ "$i" -lt "$runs" ]; do
    status=$(cat "$out/$i.status")
    if grep -q 'PASSED  \] [0-9]* test' "$out/$i.txt" && ! grep -q 'FAILED' "$out/$i.txt"; then
        if [ "$status" = 0 ]; then clean=$((clean + 1)); else
            faulted=$((faulted + 1))
            echo "run $i: every test passed, exit status $status"
        fi
    else
        failed=$((failed + 1))
        echo "run $i: tests failed, exit status $status (output: $out/$i.txt)"
    fi
    i=$((i + 1))
done
echo "runs $runs: clean $clean, faulting exits $faulted, failed tests $failed"
[ "$failed" -eq 0 ] && rm -rf "$out"
[ "$faulted" -eq 0 ] && [ "$failed" -eq 0 ]
