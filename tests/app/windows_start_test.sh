#!/usr/bin/env bash
# Quillmere.exe under Wine, where WebView2 does not exist: start-up makes the program folder and
# reads both beads, then says that WebView2 is missing and ends with status 1. Without the Visual
# C++ runtime it says that instead; it never takes libwebview.dll from the current folder or PATH,
# nor any library from its own folder but libwebview.dll. With no program folder possible it says
# so and ends with status 1, before any window is tried.
#   windows_start_test.sh PROGRAM.exe WINE_RUN SHARED_PREFIX PLANTED.dll
set -euo pipefail
program=$(realpath "$1")
wine_run=$(realpath "$2")
shared_prefix=$3
planted_library=$(realpath "$4")
source "$(cd "$(dirname "$0")/../support" && pwd)/test_session.sh"
# A prefix of this test's own: the registry is changed below.
clone_wine_prefix "$shared_prefix"
rm -rf "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Quillmere"

# Only the calls that show what start-up did are traced.
wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ \
    /d 'user32.MessageBoxW;kernel32.CreateFileW;KERNELBASE.CreateFileW;crypt32.CryptUnprotectData' \
    /f >/dev/null 2>&1

# run [PROGRAM [DLL OVERRIDES [ARGUMENT...]]]
run() {
    set +e
    WINEDEBUG=+relay WINEDLLOVERRIDES="mscoree,mshtml=;${2:-}" "$wine_run" "${1:-$program}" \
        "${@:3}" 2>"$scratch/trace"
    status=$?
    set -e
    grep -a ':Call ' "$scratch/trace" > "$scratch/calls" || true
}

# One box, with this text, and status 1.
expect_box() {
    local text=$1 what=$2
    [ "$status" -eq 1 ] || fail "exit status $status, not 1, $what"
    box=$(grep -a 'MessageBoxW' "$scratch/calls" | head -1)
    [[ "$box" == *"L\"$text\","*'L"Quillmere",00000040)'* ]] || fail "message box $what: $box"
    [ "$(grep -a -c 'MessageBoxW' "$scratch/calls")" -eq 1 ] || fail "more than one box $what"
}

folder=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Quillmere
no_webview2='Quillmere draws its window with Microsoft Edge WebView2, which this computer does not have. Install the WebView2 Runtime from Microsoft (developer.microsoft.com/microsoft-edge/webview2), then open Quillmere again.'

# 1. No WebView2, and no program folder yet: start-up makes it, then says WebView2 is missing.
run
expect_box "$no_webview2" 'when WebView2 is missing'
[ -d "$folder" ] || fail "no program folder"

# Both beads are read before the box (they exist this time, so reading them shows in the trace).
printf 'not sealed' > "$folder/bead"
printf 'not sealed' > "$folder/companion"
run
expect_box "$no_webview2" 'the second time'
line=$(grep -a -n 'MessageBoxW' "$scratch/calls" | head -1 | cut -d: -f1)
bead=$(grep -a -n -i 'CreateFileW.*Quillmere\\\\bead"' "$scratch/calls" | head -1 | cut -d: -f1)
companion=$(grep -a -n -i 'CreateFileW.*Quillmere\\\\companion"' "$scratch/calls" | head -1 | cut -d: -f1)
[ -n "$bead" ] && [ "$bead" -lt "$line" ] || fail "the client's bead was not read before the box"
[ -n "$companion" ] && [ "$companion" -lt "$line" ] ||
    fail "the companion's bead was not read before the box"

# Started by its Run value at login, or with an argument it does not know, it starts the same way.
for argument in --at-login '--at-login https://evil.example/' --service=evil.example; do
    # shellcheck disable=SC2086  # the second one is two arguments
    run "$program" '' $argument
    expect_box "$no_webview2" "started with $argument"
done

# 2. No Visual C++ runtime: the program loads libwebview.dll itself and explains what is missing,
# where the loader would have stopped before main.
run "$program" 'msvcp140,vcruntime140,vcruntime140_1=d'
expect_box "Quillmere needs Microsoft's Visual C++ runtime, which this computer does not have. Install the Visual C++ Redistributable (x64) from Microsoft (aka.ms/vs/17/release/vc_redist.x64.exe), then open Quillmere again." \
    'without the Visual C++ runtime'

# 3. The program alone in its folder, with a libwebview.dll in the current folder and on PATH:
# neither is taken.
mkdir -p "$scratch/alone" "$scratch/planted"
cp "$program" "$scratch/alone/"
cp "$(dirname "$program")/libwebview.dll" "$scratch/planted/"
planted=$scratch/planted
cd "$planted"
WINEPATH="Z:${planted//\//\\}" run "$scratch/alone/$(basename "$program")"
cd - >/dev/null
expect_box 'Quillmere could not start: its file libwebview.dll is missing or damaged. Install Quillmere again.' \
    'with libwebview.dll only in the current folder and on PATH'

# 4. The bare program in a downloads folder, beside libraries named as the ones it and
# libwebview.dll load that are not always taken from System32 (KnownDLLs), and a
# WebView2Loader.dll, which libwebview.dll looks for first: none is taken, and the bead is still
# read through CRYPT32, loaded from System32 on its first call. Wine prefers its own copy of a
# system library where Windows takes the file it finds first; the overrides make Wine do the same.
downloads=$scratch/downloads
mkdir -p "$downloads"
cp "$program" "$(dirname "$program")/libwebview.dll" "$downloads/"
for name in WINHTTP CRYPT32 bcrypt MSVCP140 VCRUNTIME140 VCRUNTIME140_1 WebView2Loader; do
    cp "$planted_library" "$downloads/$name.dll"
done
run "$downloads/$(basename "$program")" 'winhttp,crypt32,bcrypt,msvcp140,vcruntime140,vcruntime140_1=n,b'
expect_box "$no_webview2" 'with libraries planted beside the program'
taken=$(cd "$downloads" && ls -- *.loaded 2>/dev/null || true)
[ -z "$taken" ] || fail "libraries planted beside the program were loaded: $taken"
line=$(grep -a -n 'MessageBoxW' "$scratch/calls" | head -1 | cut -d: -f1)
unprotect=$(grep -a -n 'CryptUnprotectData' "$scratch/calls" | head -1 | cut -d: -f1)
[ -n "$unprotect" ] && [ "$unprotect" -lt "$line" ] ||
    fail "the bead was not unsealed through CRYPT32 before the box, with libraries planted"

# 5. No program folder possible: the user's local application data cannot be found.
rm -rf "$folder"
wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders' \
    /v 'Local AppData' /t REG_EXPAND_SZ /d 'Q:\nowhere' /f >/dev/null 2>&1
run
expect_box 'Quillmere could not start: this computer has no home folder for the app' \
    'with no program folder'
echo "ok"
