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

for preset in "${presets[@]}"; do
    echo "=== $preset: configure and build"
    t=$SECONDS
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
    took $t
done
# Each build tests in Wine prefixes of its own, and much of that time waits for monitor cycles:
# the two architectures' tests run side by side, each lane's output printed once it is done. The
# "cross" tests, holders of both architectures on one machine, need both gcc builds, which the
# loop above has built; they run in the 64-bit build's tree, so in its lane.
lane() { # lane <log> <preset...>
    local log=$1 preset t
    shift
    for preset in "$@"; do
        echo "=== $preset: tests"
        t=$SECONDS
        ctest --preset "$preset" || echo "lane failed: $preset"
        took $t
    done >"$log" 2>&1
}
lanes=$(mktemp -d)
lane "$lanes/x64" x64 cross clang-x64 &
lane "$lanes/x86" x86 clang-x86 &
wait
cat "$lanes/x64" "$lanes/x86"
mapfile -t lanefailed < <(sed -n 's/^lane failed: //p' "$lanes/x64" "$lanes/x86")
failed+=("${lanefailed[@]}")
rm -rf "$lanes"

# The installer package, built from both gcc builds, under Wine's msiexec.
echo "=== installer"
t=$SECONDS
tests/installer/installer_test.sh || failed+=(installer)
took $t

# The many-process soak: holders of both gcc builds on one simulated machine, in a prefix of its
# own (a new seed each run, printed; SOAK_SEED=N repeats one).
echo "=== soak"
t=$SECONDS
tests/soak/soak.sh || failed+=(soak)
took $t

echo "=== $((SECONDS - start)) s in all"
if [ ${#failed[@]} -ne 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "all passed: formatting, the tests of ${presets[*]} and cross, the installer and the soak"
