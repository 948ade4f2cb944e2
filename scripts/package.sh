#!/usr/bin/env bash
# Builds the Windows Installer package build/ksidle-<version>.msi with wixl from the x64 and x86
# builds (building what is missing or out of date first): one 64-bit package that installs both
# architectures, described by installer/ksidle.wxs. Prints the package's path and size.
#
#   package.sh [--version X.Y.Z] [--output-dir DIR]
#
# The version is the project's (CMakeLists.txt, the one the version resources carry); --version
# builds the same binaries under another one, for trying upgrades and downgrades.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

usage() {
    echo "usage: $0 [--version X.Y.Z] [--output-dir DIR]" >&2
    exit 2
}
version=
out_dir=$root/build
while [ $# -gt 0 ]; do
    case $1 in
    --version) [ $# -ge 2 ] || usage; version=$2; shift 2 ;;
    --output-dir) [ $# -ge 2 ] || usage; out_dir=$2; shift 2 ;;
    *) usage ;;
    esac
done

scripts/setup.sh

# What the package ships of each build.
shipped_targets=(ksidle_module ksidle-hold ksidle-recover)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for arch in x64 x86; do
    if ! {
        { [ -f "build/$arch/CMakeCache.txt" ] || cmake --preset "$arch"; } &&
            cmake --build --preset "$arch" --target "${shipped_targets[@]}"
    } >"$log" 2>&1; then
        echo "package: building $arch failed:" >&2
        tail -n 40 "$log" >&2
        exit 1
    fi
done

# The version CMake took from project(), as the version resources did.
project_version() {
    sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "build/$1/CMakeCache.txt"
}
if [ -z "$version" ]; then
    version=$(project_version x64)
    if [ "$version" != "$(project_version x86)" ]; then
        echo "package: build/x64 is version $version, build/x86 $(project_version x86)" >&2
        exit 1
    fi
fi
# A product version is major.minor.build: at most 255.255.65535.
if ! [[ $version =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,5})$ ]] ||
    [ "${BASH_REMATCH[1]}" -gt 255 ] || [ "${BASH_REMATCH[2]}" -gt 255 ] ||
    [ "${BASH_REMATCH[3]}" -gt 65535 ]; then
    echo "package: \"$version\" is no product version (major.minor.build, at most 255.255.65535)" >&2
    exit 2
fi

# One product code per version, the same on every build of it: a rebuilt package of the
# installed version is that product again, not a second one beside it.
hash=$(printf 'ksidle product %s' "$version" | sha1sum)
variant=$(printf '%x' $(((0x${hash:16:1} & 0x3) | 0x8)))
product_code=$(printf '%s-%s-5%s-%s%s-%s' "${hash:0:8}" "${hash:8:4}" "${hash:13:3}" \
    "$variant" "${hash:17:3}" "${hash:20:12}" | tr a-f A-F)

mkdir -p "$out_dir"
package=$(cd "$out_dir" && pwd)/ksidle-$version.msi
rm -f "$package"
# wixl takes source paths relative to the source file only.
cd installer
status=0
wixl -a x64 -o "$package" \
    -D Version="$version" -D ProductCode="$product_code" \
    -D BinX64="$(realpath --relative-to=. "$root/build/x64/bin")" \
    -D BinX86="$(realpath --relative-to=. "$root/build/x86/bin")" \
    ksidle.wxs >"$log" 2>&1 || status=$?
# wixl exits 0 after dropping what it cannot take (an unknown attribute, a missing Id); it only
# says so.
if [ "$status" -ne 0 ] || grep -qiE 'critical|warning|has no property named' "$log"; then
    echo "package: wixl failed (exit $status):" >&2
    cat "$log" >&2
    rm -f "$package"
    exit 1
fi
cat "$log" >&2
echo "$package ($(stat -c %s "$package") bytes)"
