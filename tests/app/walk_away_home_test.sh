#!/usr/bin/env bash
# The program as a person meets it under Xvfb: its window's class and icon as the desktop reads
# them, with the icon installed where the package puts it; a second start hands over to the first and ends
# without touching its books; walking away from the page leaves the home as it was before the
# program ever ran (the beads, the seal key, the program folder, the start entry at login and the
# web engine's folders).
#   walk_away_home_test.sh PROGRAM X_WINDOW COMPANION_BOOK SCREENSHOT_FOLDER NODE MAKE_ICON BEAD_PNG
set -euo pipefail
program=$1
x_window=$2
book=$3
shots=$4
node=$5
make_icon=$6
bead=$7

source "$(cd "$(dirname "$0")/../support" && pwd)/x_session.sh"

# A home as a desktop has it, and a runtime folder of the session's, outside it.
export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/run
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
mkdir -p "$HOME/.config" "$HOME/.local/share" "$HOME/.cache" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS=detect_leaks=0 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
# The icon theme's files as the package installs them, in a data folder of the test's.
"$node" "$make_icon" "$bead" --hicolor "$scratch/share/icons/hicolor"
export XDG_DATA_DIRS=$scratch/share:/usr/local/share:/usr/share
listing() { (cd "$HOME" && find . | LC_ALL=C sort); }
before=$(listing)

# Something of the user's to walk away from: a note-book with a reminder, sealed.
"$book" add-reminder "water the plants" 3600000
[ -f "$HOME/.local/share/Quillmere/companion" ] || fail "the book was not written"
[ -f "$HOME/.config/Quillmere/seal-key" ] || fail "no seal key was made"

start_display
"$program" 2>"$scratch/first-err" &
app=$!
pids+=($app)
read -r window _ < <("$x_window" wait Quillmere 90) || fail "no window titled Quillmere"
# The page is drawn (its words take a while on a busy machine: the font is carried inside it).
wait_for_page "$window"
sleep 3

# The window says who it is: the desktop entry's StartupWMClass, and an icon.
class=$(xprop -id "$window" WM_CLASS)
[[ "$class" == *'"quillmere"'* ]] || fail "the window's class: $class"
icon=$(xprop -id "$window" -notype _NET_WM_ICON)
[[ "$icon" == *"Icon ("* ]] || fail "the window has no icon: ${icon:0:200}"

# The second start: it ends at once with status 0, the first is still there, and the book is the
# first's (the second never read or wrote it).
book_before=$(cat "$HOME/.local/share/Quillmere/companion" | od -An -tx1 | tr -d ' \n')
set +e
timeout 60 "$program" 2>"$scratch/second-err"
status=$?
set -e
[ "$status" -eq 0 ] || fail "the second start ended with status $status"
kill -0 "$app" 2>/dev/null || fail "the first instance ended"
[ "$(od -An -tx1 <"$HOME/.local/share/Quillmere/companion" | tr -d ' \n')" = "$book_before" ] ||
    fail "the second start rewrote the book"
[ "$("$book" counts)" = "0 1" ] || fail "the book now holds $("$book" counts)"
read -r again _ < <("$x_window" wait Quillmere 5) || fail "the window went away"
[ "$again" = "$window" ] || fail "a second window: $again beside $window"

# "On at login" in the row of controls: the desktop's autostart entry names this very program,
# with the marker.
"$x_window" click "$window" 220 454
entry=$HOME/.config/autostart/quillmere.desktop
for _ in $(seq 100); do
    [ -f "$entry" ] && break
    sleep 0.1
done
[ -f "$entry" ] || fail "the switch made no start entry"
grep -qxF "Exec=\"$(realpath "$program")\" --at-login" "$entry" ||
    fail "the start entry runs: $(grep '^Exec=' "$entry")"

# Walk Away in the footer (the window is 440 x 680), then the question's own "Walk away".
"$x_window" click "$window" 304 647
sleep 2
"$x_window" shot "$shots/walk-away-question.png" "$window"
"$x_window" click "$window" 174 372
gone=""
for _ in $(seq 200); do
    if [ ! -e "$HOME/.local/share/Quillmere/companion" ] && [ ! -e "$HOME/.config/Quillmere" ]; then
        gone=yes
        break
    fi
    sleep 0.1
done
sleep 1
"$x_window" shot "$shots/walk-away-gone.png" "$window"
[ -n "$gone" ] || fail "walking away left: $(listing | grep -i quillmere | tr '\n' ' ')"

close_window "$window" "$app"
[ "$status" -eq 0 ] || fail "exit status $status after closing"

after=$(listing)
if [ "$after" != "$before" ]; then
    diff <(echo "$before") <(echo "$after") >&2 || true
    fail "the home is not as it was before"
fi
# The claim on the session goes with the program.
[ -z "$(ls -A "$XDG_RUNTIME_DIR" | grep quillmere || true)" ] || fail "left in the runtime folder"
echo ok
