#!/usr/bin/env bash
# The installer package under Wine's msiexec, on a simulated machine of its own: a quiet install
# puts the built files into both program files folders, registers the class in both registry
# views exactly as regsvr32 does (compared with regsvr32 in a second prefix) and the recovery
# program at logon; ksidle-hold of each architecture holds through COM; a user's configuration
# outlives an upgrade, a repair, a refused downgrade, an uninstall and a reinstall; and the
# uninstall leaves the registry, the files and the power schemes as they were before the install.
# Each package's File table gives each binary the version it says, and the list of installed
# apps shows where the files are. An uninstall after a holder was killed gives its values back
# and tells the Event Log that the uninstall did; one whose recovery fails goes on all the same.
#
# Run by scripts/test.sh after the x64 and x86 tests; builds what it needs itself. Both prefixes
# live below build/installer-test and are removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
work=$root/build/installer-test
machine=$work/machine
reference=$work/reference

export WINEDEBUG=-all LC_ALL=C.UTF-8
# The simulated machine's override sits in its prefix's registry.
unset WINEDLLOVERRIDES WINEPREFIX

clsid='{868DE3D7-1ED1-4698-AF07-0A4B57662572}'
dir64='C:\Program Files\ksidle'
dir32='C:\Program Files (x86)\ksidle'
files64=(ksidle.ax ksidle-hold.exe ksidle-recover.exe)
files32=(ksidle.ax ksidle-hold.exe)

stop_prefixes() {
    for p in "$machine" "$reference"; do
        [ -d "$p" ] && WINEPREFIX=$p wineserver -k 2>/dev/null || true
    done
}
cleanup() {
    stop_prefixes
    rm -rf "$work"
}
stop_prefixes
rm -rf "$work"
mkdir -p "$work"
trap cleanup EXIT
trap 'echo "installer test: stopped by a failing command at line $LINENO" >&2' ERR

section() { echo "== $* (at ${SECONDS} s)"; }
failures=0
pass() { echo "ok: $*"; }
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# check <what> <command...>
check() {
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

on_machine() { WINEPREFIX=$machine wine "$@" </dev/null; }
# output_on_machine <command...>: what it prints on standard output and error, without "\r",
# and its exit status. Through a file: a pipe would also wait for the Wine server that the
# program may have started, which keeps it open for seconds after the program ends.
output_on_machine() {
    local status=0
    on_machine "$@" >"$work/output" 2>&1 || status=$?
    tr -d '\r' <"$work/output"
    return $status
}
windows_path() { output_on_machine winepath -w "$1"; }

# run_msiexec <expected status> <what> <arguments...>: quiet, as an administrator would run it.
run_msiexec() {
    local expected=$1 what=$2 status=0
    shift 2
    on_machine msiexec "$@" /qn >/dev/null 2>&1 || status=$?
    # Wine's msiexec gives its exit code modulo 256: 1603 shows as 67.
    if [ "$status" -eq "$expected" ]; then pass "$what (msiexec exit $status)"; else
        fail "$what: msiexec exit $status, expected $expected"
    fi
}

# Every key and value below HKLM\Software and HKCU\Software as the prefix's registry files hold
# them, one "HIVE|key|" line per key and one "HIVE|key|value" line per value (values as the
# files write them), without the files' timestamps. Wine writes the files when its server ends
# (sooner with -k than by waiting for it to end by itself).
registry() {
    WINEPREFIX=$1 wineserver -k 2>/dev/null || true
    local hive
    for hive in HKLM:system.reg HKCU:user.reg; do
        awk -v hive="${hive%%:*}" '
            /^\[/ { key = $0; sub(/^\[/, "", key); sub(/\] [0-9]+$/, "", key)
                    gsub(/\\\\/, "\\", key)
                    keep = key == "Software" || index(key, "Software\\") == 1
                    if (keep) print hive "|" key "|"
                    next }
            /^#/ || !keep || !NF { next }
            { line = line $0 }
            /\\$/ { sub(/\\$/, "", line); next } # continued on the next line
            { sub(/^ +/, "", line); print hive "|" key "|" line; line = "" }
        ' "$1/${hive#*:}"
    done | LC_ALL=C sort
}

# below <key>...: the lines of a registry listing that lie in one of these keys or below it.
below() {
    awk -F'|' 'BEGIN { for (i = 1; i < ARGC; i++) k[i] = ARGV[i]; n = ARGC; ARGC = 1 }
        { for (i = 1; i < n; i++) if ($2 == k[i] || index($2, k[i] "\\") == 1) { print; next } }' "$@"
}
class_keys() { below "Software\\Classes\\CLSID\\$clsid" "Software\\Classes\\Wow6432Node\\CLSID\\$clsid"; }
config_keys() { below 'Software\Ambrel\IDLE_Monitor' 'Software\Wow6432Node\Ambrel\IDLE_Monitor'; }
# uninstall_value <name>: that value of ksidle's entry in the list of installed apps, one line per
# entry, as the registry files write it.
uninstall_value() {
    awk -F'|' -v name="$1" '
        index($2, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") != 1 { next }
        $3 == "\"DisplayName\"=\"ksidle\"" { ours[$2] = 1 }
        index($3, "\"" name "\"=\"") == 1 { v = substr($3, length(name) + 5); sub(/"$/, "", v); value[$2] = v }
        END { for (key in ours) print value[key] }' | LC_ALL=C sort
}
installed_versions() { uninstall_value DisplayVersion; }

files_of() { # files_of <prefix>: every file and folder of drive C
    (cd "$1/drive_c" && find . -printf '%y %p\n' | LC_ALL=C sort)
}

installed_files_are_built() {
    local d=$machine/drive_c/$1 bin=$2 f ok=0
    shift 2
    [ "$(cd "$d" 2>/dev/null && find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort)" = \
        "$(printf '%s\n' "$@" | LC_ALL=C sort)" ] || ok=1
    for f in "$@"; do cmp -s "$bin/$f" "$d/$f" || ok=1; done
    return $ok
}
# bin_of <arch> <version>: the build's binaries of that version (the next one's are in bin/next).
bin_of() { if [ "$2" = "$version" ]; then echo "build/$1/bin"; else echo "build/$1/bin/next"; fi; }
check_files() { # check_files <when> <version>
    check "$1: the x64 files in $dir64 are the built ones of $2" \
        installed_files_are_built "Program Files/ksidle" "$(bin_of x64 "$2")" "${files64[@]}"
    check "$1: the x86 files in $dir32 are the built ones of $2" \
        installed_files_are_built "Program Files (x86)/ksidle" "$(bin_of x86 "$2")" "${files32[@]}"
}
# The Group Policy templates, as they are in the source tree, and nothing else beside them.
policy_templates_are_shipped() {
    local d=$machine/drive_c/Program\ Files/ksidle/PolicyDefinitions
    [ "$(cd "$d" 2>/dev/null && find . -mindepth 1 -printf '%y %p\n' | LC_ALL=C sort)" = \
        "$(printf '%s\n' 'd ./en-US' 'f ./en-US/ksidle.adml' 'f ./ksidle.admx')" ] &&
        cmp -s installer/policy/ksidle.admx "$d/ksidle.admx" &&
        cmp -s installer/policy/en-US/ksidle.adml "$d/en-US/ksidle.adml"
}
check_policy_templates() { # check_policy_templates <when>
    check "$1: the policy templates are in $dir64\\PolicyDefinitions and its en-US" \
        policy_templates_are_shipped
}
check_installed() { # check_installed <when> <version>
    local now
    now=$(registry "$machine")
    check_files "$1" "$2"
    check_policy_templates "$1"
    check "$1: the class in both views is what regsvr32 writes" \
        test "$(class_keys <<<"$now")" = "$registered"
    check "$1: version $2 is the one installed" \
        test "$(installed_versions <<<"$now")" = "$2"
    check "$1: the list of installed apps gives the install location $dir64" \
        test "$(uninstall_value InstallLocation <<<"$now")" = 'C:\\Program Files\\ksidle\\'
    [ -z "$config" ] ||
        check "$1: the configuration is the user's" test "$(config_keys <<<"$now")" = "$config"
}

# The schemes' values as the simulated library holds them.
schemes() { output_on_machine build/x64/bin/simpower.exe dump; }

# check_versions <package> <version>: the File table gives each binary (each module and program)
# the version its resource says, the package's, and the installed programs say it too.
check_versions() {
    local package=$1 want=$2 rows binaries arch f
    rows=$(msiinfo export "$package" File | tail -n +4 | tr -d '\r' |
        awk -F'\t' '$3 ~ /\.(ax|exe)$/ { print $3 " " $5 }' | LC_ALL=C sort)
    binaries=$(for arch in x64 x86; do
        if [ $arch = x64 ]; then set -- "${files64[@]}"; else set -- "${files32[@]}"; fi
        for f; do echo "$f $(scripts/file_version.sh "$(bin_of $arch "$want")/$f")"; done
    done | LC_ALL=C sort)
    check "the File table of $(basename "$package") gives each binary the version it says" \
        test "$rows" = "$binaries"
    check "the binaries of $(basename "$package") say version $want" \
        test "$(cut -d' ' -f2 <<<"$binaries" | LC_ALL=C sort -u)" = "$want.0"
    local program said
    for program in "$dir64\\ksidle-hold.exe" "$dir32\\ksidle-hold.exe" "$dir64\\ksidle-recover.exe"; do
        said=$(output_on_machine "$program" --version) || true
        check "$program --version says $want" test "$said" = "$(basename "${program//\\//}" .exe) $want"
    done
}

section "building the packages"
# The project's package, and the next version up: the same objects linked with that version.
older=$(scripts/package.sh | sed 's/ ([0-9]* bytes)$//')
version=$(basename "$older" .msi)
version=${version#ksidle-}
next=${version%.*}.$((${version##*.} + 1))
newer=$(scripts/package.sh --version "$next" --output-dir "$work" | sed 's/ ([0-9]* bytes)$//')
# A version that no binary says (the next minor one) makes no package.
IFS=. read -r major minor _ <<<"$version"
status=0
scripts/package.sh --version "$major.$((minor + 1)).0" --output-dir "$work/other" \
    >/dev/null 2>"$work/refused.log" || status=$?
check "package.sh refuses a version the build's binaries do not say (exit $status)" \
    test "$status" -eq 2 -a -z "$(ls -A "$work/other" 2>/dev/null)"

section "preparing the simulated machine and the regsvr32 prefix"
scripts/simmachine.sh "$machine" build/x64/bin build/x86/bin >"$work/machine.log" 2>&1 &
machine_job=$!
scripts/wineprefix.sh "$reference" >"$work/reference.log" 2>&1 &
reference_job=$!
wait "$machine_job" || { cat "$work/machine.log" >&2; exit 1; }
wait "$reference_job" || { cat "$work/reference.log" >&2; exit 1; }

# The same files at the same paths, registered by regsvr32 of each architecture.
mkdir -p "$reference/drive_c/Program Files/ksidle" "$reference/drive_c/Program Files (x86)/ksidle"
cp build/x64/bin/ksidle.ax "$reference/drive_c/Program Files/ksidle/"
cp build/x86/bin/ksidle.ax "$reference/drive_c/Program Files (x86)/ksidle/"
WINEPREFIX=$reference wine regsvr32 /s "$dir64\\ksidle.ax" </dev/null
WINEPREFIX=$reference wine 'C:\windows\syswow64\regsvr32.exe' /s "$dir32\\ksidle.ax" </dev/null
registered=$(registry "$reference" | class_keys)
rm -rf "$reference"
[ "$(wc -l <<<"$registered")" -eq 10 ] || {
    echo "regsvr32 wrote an unexpected class registration:" >&2
    echo "$registered" >&2
    exit 1
}

older_w=$(windows_path "$older")
newer_w=$(windows_path "$newer")
registry_before=$(registry "$machine")
files_before=$(files_of "$machine")

section "install $version"
run_msiexec 0 "quiet install of $version" /i "$older_w"
config=
check_installed "after the install" "$version"
check_versions "$older" "$version"
after_install=$(registry "$machine")
check "the install creates no configuration key" test -z "$(config_keys <<<"$after_install")"
check "the logon entry starts the installed recovery program" \
    grep -qxF 'HKLM|Software\Microsoft\Windows\CurrentVersion\Run|"ksidle-recover"="\"C:\\Program Files\\ksidle\\ksidle-recover.exe\""' \
    <<<"$after_install"

# The event source's key as the prefix's registry files hold it (CurrentControlSet is Wine's link
# to ControlSet001): "key" and then one line per value; nothing without the key.
event_source() {
    WINEPREFIX=$machine wineserver -k 2>/dev/null || true
    awk '/^\[/ { keep = tolower($0) ~ /^\[system\\\\(currentcontrolset|controlset001)\\\\services\\\\eventlog\\\\application\\\\ksidle\]/
                 if (keep) print "key"; next }
         keep && NF && !/^#/ { print }' "$machine/system.reg"
}
event_source_expected='key
"EventMessageFile"="C:\\Program Files\\ksidle\\ksidle.ax"
"TypesSupported"=dword:00000007'
check "the install registers the event source ksidle with the x64 module's messages" \
    test "$(event_source)" = "$event_source_expected"
[ "$(event_source)" = "$event_source_expected" ] || event_source

for dir in "$dir64" "$dir32"; do
    status=0
    out=$(output_on_machine "$dir\\ksidle-hold.exe" --seconds 1) || status=$?
    # Not the module beside it, which ksidle-hold falls back to when the class is not registered.
    if [ "$status" -eq 0 ] && grep -qF 'plug-in created through COM' <<<"$out" &&
        grep -qx 'verdict: restored' <<<"$out"; then
        pass "a hold through COM with $dir\\ksidle-hold.exe gives the values back"
    else
        fail "a hold through COM with $dir\\ksidle-hold.exe: exit $status"
        printf '%s\n' "$out" | tail -n 20
    fi
done

# The user's own configuration: one value changed in each view, and one the module never writes.
cat >"$work/config.reg" <<'EOF'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Ambrel\IDLE_Monitor]
"m_acDemoteThreshold"=dword:0000004d
"note"="mine"

[HKEY_LOCAL_MACHINE\Software\Wow6432Node\Ambrel\IDLE_Monitor]
"m_dcPromoteThreshold"=dword:00000021
EOF
on_machine reg import "$(windows_path "$work/config.reg")" >/dev/null 2>&1
config=$(registry "$machine" | config_keys)
[ "$(grep -c -e '"m_acDemoteThreshold"=dword:0000004d' -e '"m_dcPromoteThreshold"=dword:00000021' <<<"$config")" -eq 2 ] ||
    fail "setting the configuration"

section "upgrade to $next"
run_msiexec 0 "upgrade to $next" /i "$newer_w"
check_installed "after the upgrade" "$next"
check_versions "$newer" "$next"

section "repair"
# What a repair is for: a lost file and a damaged registration.
rm -f "$machine/drive_c/Program Files (x86)/ksidle/ksidle-hold.exe"
on_machine reg delete "HKCR\\CLSID\\$clsid\\InprocServer32" /v ThreadingModel /f /reg:64 >/dev/null 2>&1 ||
    fail "no ThreadingModel in the 64-bit view to delete before the repair"
# The command the README gives (Wine's msiexec fails /fomus with 1605).
run_msiexec 0 "repair" /i "$newer_w" REINSTALL=ALL REINSTALLMODE=omus
check_installed "after the repair" "$next"

section "downgrade to $version"
run_msiexec 67 "a downgrade is refused (1603)" /i "$older_w"
check_installed "after the refused downgrade" "$next"
# Wine shows a launch condition's text only in a message box; the package must carry it.
check "the refusal says why" grep -qF 'A newer version of ksidle is already installed' \
    <(msiinfo export "$older" LaunchCondition)

section "uninstall"
schemes_before=$(schemes)
run_msiexec 0 "uninstall" /x "$newer_w"
check "the uninstall with nothing held leaves every scheme as it was" test "$(schemes)" = "$schemes_before"
registry_after=$(registry "$machine")
check "the uninstall removes the event source" test -z "$(event_source)"
check "the uninstall leaves the configuration" test "$(config_keys <<<"$registry_after")" = "$config"
check "the uninstall removes the policy templates" \
    test ! -e "$machine/drive_c/Program Files/ksidle/PolicyDefinitions"
# Allowed: the installer's own cache folder, empty.
files_changed=$(diff <(echo "$files_before") <(files_of "$machine") | grep '^[<>]' |
    grep -vxF '> d ./windows/Installer' || true)
check "the uninstall leaves the files as before the install" test -z "$files_changed"
[ -z "$files_changed" ] || echo "$files_changed"
# Allowed: the configuration (the module's and the user's), the installer's own empty
# bookkeeping keys, the Run key of a fresh prefix, which the uninstall leaves empty and so
# deletes, and the simulated machine's counts of notifications and its list of the processes
# that listen, which the holds change.
leftovers=$({ diff <(echo "$registry_before") <(echo "$registry_after") || true; } | awk -F'|' '
    /^[<>] / { change = substr($1, 1, 1); hive = substr($1, 3); key = $2; value = substr($0, length($1 "|" $2 "|") + 1) }
    !/^[<>] / { next }
    hive == "HKLM" && key == "Software\\ksidle\\SimulatedPower" &&
        value ~ /^"(Activations|Suspends|Resumes)"=/ { next }
    hive == "HKLM" && (key ~ /^Software\\ksidle\\SimulatedPower\\Listeners(\\|$)/) { next }
    change == ">" && hive == "HKLM" && (key ~ /^Software\\(Wow6432Node\\)?Ambrel(\\|$)/) { next }
    change == ">" && hive == "HKLM" && value == "" &&
        (index(key, "Software\\Classes\\Installer\\") == 1 ||
         index(key, "Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\") == 1) { next }
    change == "<" && hive == "HKLM" && value == "" && key == "Software\\Microsoft\\Windows\\CurrentVersion\\Run" { next }
    { print }')
if [ -z "$leftovers" ]; then
    pass "the uninstall leaves the registry as before the install"
else
    fail "the uninstall leaves the registry changed:"
    echo "$leftovers"
fi

section "reinstall $next"
run_msiexec 0 "reinstall of $next" /i "$newer_w"
check_installed "after the reinstall" "$next"

section "uninstall after a holder was killed"
# What the README promises: the values a killed holder left held come back at the uninstall,
# which runs the recovery before it removes the tools.
schemes_before=$(schemes)
on_machine "$dir64\\ksidle-hold.exe" --seconds 60 >"$work/killed.log" 2>&1 &
killed_job=$!
for _ in $(seq 100); do
    [ "$(schemes)" = "$schemes_before" ] || break
    sleep 0.1
done
# Its Windows process id from the hold journal: $! is Wine's start.exe, not the program.
holder=$(output_on_machine "$dir64\\ksidle-hold.exe" --status |
    sed -n 's/^  process \([0-9]*\) (ksidle-hold.exe), since .*: alive$/\1/p' | head -n 1)
if [ -n "$holder" ]; then
    # As Task Manager's End task does: TerminateProcess, no release.
    on_machine taskkill /f /pid "$holder" >/dev/null 2>&1 || true
else
    fail "the holder does not show alive in the hold journal"
    kill "$killed_job" 2>/dev/null || true
fi
wait "$killed_job" || true
held=$(schemes)
check "the killed holder left its values held" test "$held" != "$schemes_before"
# The Event Log's account of it, which Wine prints on its eventlog channel: the uninstall's
# recovery names the uninstall as its occasion.
status=0
WINEDEBUG=-all,+eventlog on_machine msiexec /x "$newer_w" /qn >/dev/null 2>"$work/uninstall.err" ||
    status=$?
check "uninstall after the kill (msiexec exit $status)" test "$status" -eq 0
check "the uninstall gave every scheme its own values back" test "$(schemes)" = "$schemes_before"
if grep -qF 'ReportEventW L"at the uninstall of ksidle by ksidle-recover"' "$work/uninstall.err"; then
    pass "the Event Log hears that the uninstall gave the killed holder's values back"
else
    fail "the Event Log does not hear that the uninstall gave the values back; it heard:"
    grep -F 'ReportEventW' "$work/uninstall.err" || true
fi
check "the uninstall after the kill removed the files" \
    test ! -e "$machine/drive_c/Program Files/ksidle/ksidle-recover.exe"

section "uninstall with a recovery that fails"
run_msiexec 0 "reinstall of $next" /i "$newer_w"
# Without the power-policy library the recovery exits with 5: the uninstall goes on.
WINEDLLOVERRIDES=powrprof= run_msiexec 0 "uninstall while the recovery cannot run" /x "$newer_w"
check "the uninstall with a failed recovery removed the files" \
    test ! -e "$machine/drive_c/Program Files/ksidle/ksidle-recover.exe"
recovery_action() { # recovery_action <column>: that column of the recovery's CustomAction row
    msiinfo export "$newer" CustomAction | tr -d '\r' |
        awk -F'\t' -v column="$1" '$1 == "RecoverBeforeRemoval" { print $column }'
}
check "the uninstall runs the installed ksidle-recover --uninstall" \
    test "$(recovery_action 3) $(recovery_action 4)" = "Recover --uninstall"
# On Windows, beyond what Wine shows: run in the script (deferred) as the user who uninstalls
# (impersonated, so that it is that user's journal), with its exit code ignored, after
# InstallInitialize and before RemoveFiles.
recovery_type=$(recovery_action 2)
# Type 18 (a program the package installs), 0x40 its exit code ignored, 0x400 deferred, and not
# 0x800 (no impersonation) nor 0x100, 0x200 (rollback, commit).
check "the recovery is a deferred, impersonated action whose exit code is ignored" \
    test "$((${recovery_type:-0} & (0x3f | 0x40 | 0x100 | 0x200 | 0x400 | 0x800)))" -eq $((18 | 0x40 | 0x400))
sequence_of() { msiinfo export "$newer" InstallExecuteSequence | tr -d '\r' | awk -F'\t' -v a="$1" '$1 == a { print $3 }'; }
check "the recovery runs after InstallInitialize and before RemoveFiles" \
    test "$(sequence_of InstallInitialize)" -lt "$(sequence_of RecoverBeforeRemoval)" -a \
    "$(sequence_of RecoverBeforeRemoval)" -lt "$(sequence_of RemoveFiles)"

if [ "$failures" -ne 0 ]; then
    echo "installer test: $failures check(s) failed"
    exit 1
fi
echo "installer test: every check passed (${SECONDS} s)"
