#!/usr/bin/env bash
# Builds the Windows Installer package build/ksidle-<version>.msi with wixl from the x64 and x86
# builds (building what is missing or out of date first): one 64-bit package that installs both
# architectures, described by installer/ksidle.wxs. Prints the package's path and size.
#
#   package.sh [--version X.Y.Z] [--output-dir DIR]
#
# The version is the project's (CMakeLists.txt), the one the binaries' version resources carry.
# A package ships only binaries that say its version: --version takes the project's version or
# the next one up (one patch more), for which the build links the same objects again with that
# version into bin/next (what the installer test upgrades to); any other version is refused. The
# File table then gives each binary the version its resource carries, which wixl leaves empty,
# so that Windows Installer's file versioning works on upgrades and repairs.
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

# The versions CMake took from project(), as the version resources did, and the next one up.
cache_value() { # cache_value <arch> <name>
    sed -n "s/^$2:[A-Z]*=//p" "build/$1/CMakeCache.txt"
}
build_version=$(cache_value x64 CMAKE_PROJECT_VERSION)
next_version=$(cache_value x64 KSIDLE_NEXT_VERSION)
for name in CMAKE_PROJECT_VERSION KSIDLE_NEXT_VERSION; do
    if [ "$(cache_value x64 $name)" != "$(cache_value x86 $name)" ]; then
        echo "package: build/x64 has $name $(cache_value x64 $name), build/x86 $(cache_value x86 $name)" >&2
        exit 1
    fi
done
[ -n "$version" ] || version=$build_version
# A product version is major.minor.build: at most 255.255.65535.
if ! [[ $version =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,5})$ ]] ||
    [ "${BASH_REMATCH[1]}" -gt 255 ] || [ "${BASH_REMATCH[2]}" -gt 255 ] ||
    [ "${BASH_REMATCH[3]}" -gt 65535 ]; then
    echo "package: \"$version\" is no product version (major.minor.build, at most 255.255.65535)" >&2
    exit 2
fi
if [ "$version" = "$build_version" ]; then
    bin_folder=bin
elif [ -n "$next_version" ] && [ "$version" = "$next_version" ]; then
    bin_folder=bin/next
    for arch in x64 x86; do
        if ! cmake --build --preset "$arch" --target "${shipped_targets[@]/%/_next}" >"$log" 2>&1; then
            echo "package: building the $arch binaries of version $version failed:" >&2
            tail -n 40 "$log" >&2
            exit 1
        fi
    done
else
    echo "package: the build's binaries say version $build_version${next_version:+ (and $next_version in bin/next)}, not $version:" \
        "a package of $version needs a build of it (project() in CMakeLists.txt)" >&2
    exit 2
fi
bin64=$root/build/x64/$bin_folder
bin86=$root/build/x86/$bin_folder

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
    -D BinX64="$(realpath --relative-to=. "$bin64")" \
    -D BinX86="$(realpath --relative-to=. "$bin86")" \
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

# Each file of a binaries folder gets the version its resource carries, which must be the
# package's; such a versioned file has no hash (the MsiFileHash table is for unversioned ones).
declare -A folder_of=([INSTALLDIR64]=$bin64 [INSTALLDIR32]=$bin86)
declare -A directory_of
while IFS=$'\t' read -r component _ directory _; do
    directory_of[$component]=$directory
done < <(msiinfo export "$package" Component | tail -n +4)
queries=()
while IFS=$'\t' read -r file component name _; do
    folder=${folder_of[${directory_of[$component]:-}]:-}
    [ -n "$folder" ] || continue
    file_version=$("$root/scripts/file_version.sh" "$folder/${name#*|}")
    [ -n "$file_version" ] || continue
    if [ "$file_version" != "$version.0" ]; then
        echo "package: $folder/${name#*|} says version $file_version, the package is $version" >&2
        rm -f "$package"
        exit 1
    fi
    queries+=(-q "UPDATE \`File\` SET \`Version\` = '$file_version' WHERE \`File\` = '$file'"
        -q "DELETE FROM \`MsiFileHash\` WHERE \`File_\` = '$file'")
done < <(msiinfo export "$package" File | tail -n +4)
if [ ${#queries[@]} -eq 0 ] || ! msibuild "$package" "${queries[@]}" >"$log" 2>&1; then
    echo "package: setting the File table's versions failed:" >&2
    cat "$log" >&2
    rm -f "$package"
    exit 1
fi
echo "$package ($(stat -c %s "$package") bytes)"
