#!/usr/bin/env bash
# The Windows installer under Wine, in a prefix of this test's own: a silent install puts the
# program, its library, the licences, the Start-menu shortcut and the Add/Remove Programs entry in
# place, in Program Files whatever folder was asked for; the installed program reaches the
# WebView2 message (Wine has no WebView2); a silent uninstall leaves nothing of the installation
# behind and each user's sealed data where it was; asked to, it removes the uninstalling user's
# own folder too. /SERVICE= chooses the service, which the program reads at start.
#   installer_test.sh SETUP.exe WINE_RUN SHARED_PREFIX
set -euo pipefail
installer=$1
wine_run=$2
shared_prefix=$3
source "$(cd "$(dirname "$0")/../support" && pwd)/test_session.sh"
clone_wine_prefix "$shared_prefix"
drive=$WINEPREFIX/drive_c
folder="$drive/Program Files/Quillmere"
shortcut="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Quillmere.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillmere'
data=$drive/users/$(id -un)/AppData/Local/Quillmere
# The service chosen at install, as the program's key in HKLM holds it.
program_key='HKLM\Software\Quillmere'
chosen() { wine reg query "$program_key" /v ServiceHost 2>/dev/null | tr -d '\r' |
           sed -nE 's/^ +ServiceHost +REG_SZ +(.*)$/\1/p'; }

# run PROGRAM ARGUMENTS...: status, and the calls traced, once every process of it has ended.
run() {
    set +e
    WINEDEBUG=+relay "$wine_run" "$@" 2>"$scratch/trace"
    status=$?
    wineserver --wait
    set -e
    grep -a ':Call ' "$scratch/trace" > "$scratch/calls" || true
}
wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d 'user32.MessageBoxW' /f \
    >/dev/null 2>&1

# A user's sealed data, from an earlier run.
mkdir -p "$data"
printf 'sealed' > "$data/bead"

# A folder asked for on the command line is not taken: only Program Files keeps the files that
# run elevated out of other users' reach.
run "$installer" /S '/D=C:\Quillmere-elsewhere'
[ "$status" -eq 0 ] || fail "the silent install ended with status $status"
[ ! -e "$drive/Quillmere-elsewhere" ] || fail "the installer took the folder /D= asked for"
for file in Quillmere.exe libwebview.dll uninstall.exe licences/fiat-curve25519.txt \
            licences/EB-Garamond.txt licences/webview.txt licences/PQClean.txt \
            licences/nlohmann-json.txt licences/GCC-runtime.txt; do
    [ -f "$folder/$file" ] || fail "not installed: $file"
done
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
wine reg query "$key" > "$scratch/entry" 2>/dev/null || fail "no Add/Remove Programs entry"
tr -d '\r' < "$scratch/entry" > "$scratch/entry.txt"
expect_value() {
    grep -qE "^ +$1 +REG_[A-Z_]+ +$2\$" "$scratch/entry.txt" ||
        fail "entry value $1 is not $2: $(grep -E "^ +$1 " "$scratch/entry.txt")"
}
expect_value DisplayName 'Quillmere'
expect_value DisplayVersion '0\.1\.0'
expect_value Publisher 'Quillmere'
expect_value UninstallString '"C:\\Program Files\\Quillmere\\uninstall\.exe"'
expect_value QuietUninstallString '"C:\\Program Files\\Quillmere\\uninstall\.exe" /S'
expect_value DisplayIcon '"C:\\Program Files\\Quillmere\\Quillmere\.exe",0'
expect_value NoModify '0x1'
expect_value NoRepair '0x1'
expect_value EstimatedSize '0x[0-9a-f]+'
size=$(( $(sed -nE 's/^ +EstimatedSize +REG_DWORD +(0x[0-9a-f]+)$/\1/p' "$scratch/entry.txt") ))
[ "$size" -ge 1000 ] || fail "EstimatedSize is $size KB"
echo "sizes: Quillmere.exe (stripped) $(stat -c %s "$folder/Quillmere.exe") bytes," \
     "libwebview.dll $(stat -c %s "$folder/libwebview.dll") bytes," \
     "installer $(stat -c %s "$installer") bytes; the entry says $size KB installed"

# The installed program, with no WebView2 here: the WebView2 message, and status 1.
run "$folder/Quillmere.exe"
[ "$status" -eq 1 ] || fail "the installed program ended with status $status"
grep -a 'MessageBoxW' "$scratch/calls" | grep -q 'Microsoft Edge WebView2, which this computer does not have' ||
    fail "the installed program did not reach the WebView2 message: $(grep -a MessageBoxW "$scratch/calls")"

# The program set to start at login, as its switch does it.
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
wine reg add "$run_key" /v Quillmere /t REG_SZ /d '"C:\Program Files\Quillmere\Quillmere.exe" --at-login' \
    /f >/dev/null 2>&1
run "$folder/uninstall.exe" /S
[ "$status" -eq 0 ] || fail "the silent uninstall ended with status $status"
[ ! -e "$folder" ] || fail "left behind: $(find "$folder")"
! wine reg query "$run_key" /v Quillmere >/dev/null 2>&1 || fail "the start at login is still there"
[ ! -e "$shortcut" ] || fail "the shortcut is still there"
! wine reg query "$key" >/dev/null 2>&1 || fail "the Add/Remove Programs entry is still there"
[ "$(cat "$data/bead")" = sealed ] || fail "the user's sealed data was touched"
[ -z "$(chosen)" ] || fail "an install with no /SERVICE= chose a service: $(chosen)"

# The service chosen at install: /SERVICE= names it for a silent install; anything but a plain
# host name installs nothing.
run "$installer" /S '/SERVICE=bad host/../x'
[ "$status" -ne 0 ] || fail "an install naming 'bad host/../x' as its service succeeded"
[ ! -e "$folder" ] || fail "an install naming 'bad host/../x' as its service left files"
[ -z "$(chosen)" ] || fail "an install naming 'bad host/../x' kept it: $(chosen)"
run "$installer" /S /SERVICE=vpn.chosen.example
[ "$status" -eq 0 ] || fail "the second silent install ended with status $status"
[ "$(chosen)" = vpn.chosen.example ] || fail "the chosen service is not kept: '$(chosen)'"
# The program reads it at start: one it cannot use stops it with its sentence before anything else.
wine reg add "$program_key" /v ServiceHost /t REG_SZ /d 'bad host/../x' /f >/dev/null 2>&1
run "$folder/Quillmere.exe"
[ "$status" -eq 1 ] || fail "the program ended with status $status on a service host it cannot use"
grep -a 'MessageBoxW' "$scratch/calls" | grep -q 'is not a plain host name' ||
    fail "the program did not refuse the chosen host: $(grep -a MessageBoxW "$scratch/calls")"
wine reg add "$program_key" /v ServiceHost /t REG_SZ /d vpn.chosen.example /f >/dev/null 2>&1

# Asked to (the page's box, or /REMOVEMINE when silent), the uninstall takes the uninstalling
# user's own folder too.
run "$folder/uninstall.exe" /S /REMOVEMINE
[ "$status" -eq 0 ] || fail "the uninstall that removes the user's folder ended with status $status"
[ ! -e "$folder" ] || fail "left behind the second time: $(find "$folder")"
[ ! -e "$data" ] || fail "the user's folder stayed although asked to go: $(find "$data")"
[ -z "$(chosen)" ] || fail "the uninstall left the chosen service behind"
echo ok
