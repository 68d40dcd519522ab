#!/usr/bin/env bash
# replaceFile's real system calls on the real file system, recorded by strace: the new file is
# made afresh (never through a link), its data reaches the disk and it is closed before its name
# replaces the old file, and the folder is flushed after, so that a power loss at any moment
# leaves the old content or the new, never an empty or torn file.
#   replace_order.sh REPLACE_PROBE
set -euo pipefail
probe=$1
source "$(cd "$(dirname "$0")/../support" && pwd)/test_session.sh"
on_fail() { [ ! -f "$scratch/trace" ] || sed 's/^/  /' "$scratch/trace"; }

printf 'old content' >"$scratch/bead"
# LeakSanitizer stops the world through ptrace, which strace already holds.
ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o "$scratch/trace" \
    -e trace=%file,write,fsync,fdatasync,close,rename,renameat,renameat2 \
    "$probe" "$scratch/bead" "new content" || fail "the probe failed"
[ "$(cat "$scratch/bead")" = "new content" ] || fail "bead does not hold the new content"
[ ! -e "$scratch/bead.new" ] || fail "bead.new is left behind"

awk -v dir="$scratch" '
BEGIN {
    split("opening bead.new|writing it|flushing it|closing it|renaming it over bead|" \
          "opening the folder|flushing the folder", steps, "|")
    state = 0
}
function stop(why) { print why ": " $0; failed = 1; exit 1 }
{
    if (state >= 1 && state < 4 && $0 ~ /rename/) stop("renamed before its data was on the disk")
    if (state == 0 && $0 ~ /open/ && index($0, "\"" dir "/bead.new\"") && $NF ~ /^[0-9]+$/) {
        if ($0 !~ /O_EXCL/ || $0 !~ /O_NOFOLLOW/) stop("bead.new opened without O_EXCL|O_NOFOLLOW")
        fd = $NF; state = 1
    } else if (state == 1 && $0 ~ ("write\\(" fd ", ")) {
        state = 2
    } else if (state == 2 && $0 ~ ("(fsync|fdatasync)\\(" fd "\\) += 0$")) {
        state = 3
    } else if (state == 3 && $0 ~ ("close\\(" fd "\\) += 0$")) {
        state = 4
    } else if (state == 4 && $0 ~ /rename/ && index($0, "\"" dir "/bead.new\"") && $NF == "0") {
        state = 5
    } else if (state == 5 && $0 ~ /open/ && index($0, "\"" dir "\"") && $0 ~ /O_DIRECTORY/ &&
               $NF ~ /^[0-9]+$/) {
        folder = $NF; state = 6
    } else if (state == 6 && $0 ~ ("fsync\\(" folder "\\) += 0$")) {
        state = 7
    }
}
END {
    if (failed) exit 1
    if (state != 7) { print "no " steps[state + 1] " in its place"; exit 1 }
}' "$scratch/trace" >"$scratch/verdict" || fail "$(cat "$scratch/verdict")"
echo "replaceFile: open(O_EXCL|O_NOFOLLOW), write, fsync, close, rename, fsync of the folder"
