#!/usr/bin/env bash
# Installs what building and testing need on Debian 12: CMake, Ninja, the MinGW-w64 posix
# compilers for x86_64 and i686, clang 14 with lld, clang-format 14, Wine (64- and 32-bit), the
# GoogleTest sources, wixl and xmllint.
# As root it installs with apt-get; otherwise it prints the command to run and stops.
set -euo pipefail

missing=()
need() { # need <package> <test command...>
    local pkg=$1
    shift
    "$@" >/dev/null 2>&1 || missing+=("$pkg")
}
need cmake command -v cmake
need ninja-build command -v ninja
need g++-mingw-w64-x86-64-posix command -v x86_64-w64-mingw32-g++-posix
need g++-mingw-w64-i686-posix command -v i686-w64-mingw32-g++-posix
need clang-14 command -v clang-14
need lld command -v ld.lld # clang finds lld by this name
need clang-format-14 command -v clang-format-14
need wine command -v wine
need wine64 test -x /usr/lib/wine/wine64
need wine32:i386 test -x /usr/lib/wine/wine
need googletest test -f /usr/src/googletest/CMakeLists.txt
# The installer package: wixl builds it, msiinfo (msitools) reads it back in its test.
need wixl command -v wixl
need msitools command -v msiinfo
# The Group Policy templates' test checks them with xmllint.
need libxml2-utils command -v xmllint

[ ${#missing[@]} -eq 0 ] && exit 0

needs_i386=
case " ${missing[*]} " in *":i386 "*) dpkg --print-foreign-architectures | grep -qx i386 || needs_i386=1 ;; esac

cmd="apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
[ -n "$needs_i386" ] && cmd="dpkg --add-architecture i386 && $cmd"

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing: ${missing[*]}" >&2
    echo "Run as root, then try again:" >&2
    echo "  sudo sh -c '$cmd'" >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
sh -c "$cmd" >"$log" 2>&1 || {
    tail -n 30 "$log" >&2
    exit 1
}
