#!/usr/bin/env bash
# Sets up what is missing, checks the formatting, builds x64 and x86 with both compilers
# (MinGW-w64 GCC and clang), and runs every test of the four builds under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/environment.sh

scripts/setup.sh

presets=(x64 x86 clang-x64 clang-x86)
failed=()
start=$SECONDS
took() { echo "    ($(($SECONDS - $1)) s)"; }

echo "=== formatting (clang-format-14)"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t sources < <(git ls-files -- '*.cpp' '*.h' '*.c')
else
    mapfile -t sources < <(find . -path ./build -prune -o -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print | sort)
fi
if ! clang-format-14 --dry-run -Werror "${sources[@]}"; then
    echo "Formatting differs from .clang-format: run clang-format-14 -i on the files above."
    failed+=(formatting)
fi

build() { # build <preset>
    local t=$SECONDS
    echo "=== $1: configure and build"
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1"
    took $t
}
# Each build tests in Wine prefixes of its own, and much of that time waits for monitor cycles:
# each build's tests run as soon as it is built, while the clang builds compile at a lower
# priority so that the tests' waits stay what they are; each lane's output is printed at the
# end. The "cross" tests, holders of both architectures on one machine, need both gcc builds and
# run in the 64-bit build's tree, so in its lane, and after them the many-process soak, holders
# of both gcc builds on one simulated machine in a prefix of its own (a new seed each run,
# printed; SOAK_SEED=N repeats one); the installer test, whose package holds both, in the other.
lane() { # lane <log> <step...>: a step is a test preset, "installer" or "soak"
    local log=$1 step t
    shift
    for step in "$@"; do
        echo "=== $step: tests"
        t=$SECONDS
        if [ "$step" = installer ]; then
            tests/installer/installer_test.sh || echo "lane failed: installer"
        elif [ "$step" = soak ]; then
            tests/soak/soak.sh || echo "lane failed: soak"
        else
            ctest --preset "$step" || echo "lane failed: $step"
        fi
        took $t
    done >"$log" 2>&1
}
lanes=$(mktemp -d)
build x64
build x86
lane "$lanes/x64" x64 cross soak &
lane "$lanes/x86" x86 installer &
for preset in clang-x64 clang-x86; do
    if nice -n 10 bash -c "set -euo pipefail; $(declare -f took build); build $preset"; then
        lane "$lanes/$preset" "$preset" &
    else
        failed+=("$preset build")
    fi
done
wait
for log in x64 x86 clang-x64 clang-x86; do
    [ ! -f "$lanes/$log" ] || cat "$lanes/$log"
done
mapfile -t lanefailed < <(sed -n 's/^lane failed: //p' "$lanes"/*)
failed+=("${lanefailed[@]}")
rm -rf "$lanes"

echo "=== $((SECONDS - start)) s in all"
if [ ${#failed[@]} -ne 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "all passed: formatting, the tests of ${presets[*]} and cross, the installer and the soak"
