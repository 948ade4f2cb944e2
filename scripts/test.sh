#!/usr/bin/env bash
# Sets up what is missing, builds x64 and x86, and runs every test of both under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

status=0
for arch in x64 x86; do
    echo "=== $arch: configure and build"
    cmake --preset "$arch" >/dev/null
    cmake --build --preset "$arch"
done
for arch in x64 x86; do
    echo "=== $arch: tests"
    ctest --preset "$arch" || status=1
done
# The installer package, built from both builds, under Wine's msiexec.
echo "=== installer"
tests/installer/installer_test.sh || status=1
# The many-process soak: holders of both builds on one simulated machine, in a prefix of its own
# (a new seed each run, printed; SOAK_SEED=N repeats one).
echo "=== soak"
tests/soak/soak.sh || status=1
exit $status
