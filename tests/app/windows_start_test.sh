#!/usr/bin/env bash
# Quillmere.exe under Wine, where WebView2 does not exist: start-up makes the program folder and
# reads both beads, then says that WebView2 is missing and ends with status 1. With no program
# folder possible it says so and ends with status 1, before any window is tried.
#   windows_start_test.sh PROGRAM.exe WINE_RUN SHARED_PREFIX
set -euo pipefail
program=$1
wine_run=$2
shared_prefix=$3

scratch=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$scratch"' EXIT

# A prefix of this test's own (the registry is changed below): hard links to the shared one, with
# the registry files copied, since Wine rewrites them.
export WINEPREFIX=$scratch/prefix
cp -al "$shared_prefix" "$WINEPREFIX"
for hive in system.reg user.reg userdef.reg; do
    cp --remove-destination "$shared_prefix/$hive" "$WINEPREFIX/$hive"
done
rm -rf "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Quillmere"

# Only the calls that show what start-up did are traced.
wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ \
    /d 'user32.MessageBoxW;kernel32.CreateFileW;KERNELBASE.CreateFileW' /f >/dev/null 2>&1

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

run() {
    set +e
    WINEDEBUG=+relay "$wine_run" "$program" 2>"$scratch/trace"
    status=$?
    set -e
    grep -a ':Call ' "$scratch/trace" > "$scratch/calls" || true
}

folder=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Quillmere

# 1. No WebView2, and no program folder yet: start-up makes it, then says WebView2 is missing.
message='Quillmere draws its window with Microsoft Edge WebView2, which this computer does not have. Install the WebView2 Runtime from Microsoft (developer.microsoft.com/microsoft-edge/webview2), then open Quillmere again.'
run
[ "$status" -eq 1 ] || fail "exit status $status, not 1, when WebView2 is missing"
[ -d "$folder" ] || fail "no program folder"
box=$(grep -a 'MessageBoxW' "$scratch/calls" | head -1)
[[ "$box" == *"L\"$message\","*'L"Quillmere",00000040)'* ]] || fail "message box: $box"
[ "$(grep -a -c 'MessageBoxW' "$scratch/calls")" -eq 1 ] || fail "more than one box"

# Both beads are read before the box (they exist this time, so reading them shows in the trace).
printf 'not sealed' > "$folder/bead"
printf 'not sealed' > "$folder/companion"
run
[ "$status" -eq 1 ] || fail "exit status $status, not 1, the second time"
line=$(grep -a -n 'MessageBoxW' "$scratch/calls" | head -1 | cut -d: -f1)
bead=$(grep -a -n -i 'CreateFileW.*Quillmere\\\\bead"' "$scratch/calls" | head -1 | cut -d: -f1)
companion=$(grep -a -n -i 'CreateFileW.*Quillmere\\\\companion"' "$scratch/calls" | head -1 | cut -d: -f1)
[ -n "$line" ] || fail "no box the second time"
[ -n "$bead" ] && [ "$bead" -lt "$line" ] || fail "the client's bead was not read before the box"
[ -n "$companion" ] && [ "$companion" -lt "$line" ] ||
    fail "the companion's bead was not read before the box"

# 2. No program folder possible: the user's local application data cannot be found.
rm -rf "$folder"
wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders' \
    /v 'Local AppData' /t REG_EXPAND_SZ /d 'Q:\nowhere' /f >/dev/null 2>&1
run
[ "$status" -eq 1 ] || fail "exit status $status, not 1, with no program folder"
box=$(grep -a 'MessageBoxW' "$scratch/calls" | head -1)
[[ "$box" == *'L"Quillmere could not start: this computer has no home folder for the app",'*'L"Quillmere",00000040)'* ]] ||
    fail "message box: $box"
[ "$(grep -a -c 'MessageBoxW' "$scratch/calls")" -eq 1 ] || fail "more than one box"
echo "ok"
