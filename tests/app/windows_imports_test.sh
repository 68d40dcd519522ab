#!/usr/bin/env bash
# What Quillmere.exe makes the Windows loader find before main runs. The loader looks for a static
# import in the program's own folder first unless Windows maps it from System32 whatever the
# folder holds (a KnownDLL), so the program imports only KnownDLLs; WINHTTP, CRYPT32 and bcrypt
# are delay-loaded, through the program's own hook that loads them from System32.
#   windows_imports_test.sh PROGRAM.exe OBJDUMP NM
set -euo pipefail
program=$1 objdump=$2 nm=$3
source "$(cd "$(dirname "$0")/../support" && pwd)/test_session.sh"

# KnownDLLs of every Windows the program runs on.
known=" kernel32.dll user32.dll gdi32.dll advapi32.dll ole32.dll oleaut32.dll shell32.dll "
known+="shlwapi.dll msvcrt.dll ws2_32.dll "

imports=$("$objdump" -p "$program" | sed -n 's/^\tDLL Name: //p' | tr 'A-Z' 'a-z')
[[ "$imports" == *kernel32.dll* ]] || fail "no import table read from $program"
for name in $imports; do
    [[ "$known" == *" $name "* ]] ||
        fail "$name is imported the ordinary way: the loader would look for it beside the program"
done

symbols=$("$nm" "$program")
for library in winhttp crypt32 bcrypt; do
    grep -q " __DELAY_IMPORT_DESCRIPTOR_lib${library}_delayed_a\$" <<<"$symbols" ||
        fail "$library is not delay-loaded"
done
# Initialised data: the program's hook. MinGW's own default is an empty pointer (bss), and with it
# the helper would search the default folders, the program's among them before main.
grep -q '^[0-9a-f]* D __pfnDliNotifyHook2$' <<<"$symbols" ||
    fail "the delay-load hook is not the program's own"
echo "ok"
