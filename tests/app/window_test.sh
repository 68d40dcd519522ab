#!/usr/bin/env bash
# The Linux program under Xvfb: its window, its page, a due reminder delivered, and closing.
#   window_test.sh PROGRAM X_WINDOW COMPANION_BOOK SCREENSHOT_FOLDER
set -euo pipefail
program=$1
x_window=$2
book=$3
shots=$4
here=$(cd "$(dirname "$0")" && pwd)

source "$(cd "$(dirname "$0")/../support" && pwd)/x_session.sh"

export HOME=$scratch/home XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config
mkdir -p "$HOME"
# GTK and WebKit leave memory to the process's end; only the program's own leaks would matter, and
# the unit suites check those.
export ASAN_OPTIONS=detect_leaks=0
# No accessibility bus or settings daemon here; quiet their warnings.
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory

# Without a home there is no program folder: said on standard error (no display), status 1.
set +e
message=$(env -u HOME -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u DISPLAY -u WAYLAND_DISPLAY \
    "$program" 2>&1 >"$scratch/out")
status=$?
set -e
[ "$status" -eq 1 ] || fail "exit status $status without a home"
[ "$message" = "Quillmere could not start: this computer has no home folder for the app" ] ||
    fail "without a home it said: $message"
[ ! -s "$scratch/out" ] || fail "it wrote to standard output"

# With a home but no display the window cannot be made: the folder and the beads come first.
set +e
message=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" 2>&1 >"$scratch/out")
status=$?
set -e
[ "$status" -eq 1 ] || fail "exit status $status without a display"
[[ "$message" == "Quillmere draws its window with GTK 4 and WebKitGTK 6.0"* ]] ||
    fail "without a display it said: $message"
[ -d "$XDG_DATA_HOME/Quillmere" ] || fail "no program folder"

start_display

# With a display, the same failure is a GTK alert titled Quillmere; closing it ends the program.
env -u HOME -u XDG_DATA_HOME -u XDG_CONFIG_HOME "$program" 2>"$scratch/alert-err" &
alert=$!
pids+=($alert)
read -r window _ < <("$x_window" wait Quillmere 60) || fail "no alert without a home"
sleep 1
"$x_window" shot "$shots/window-test-alert.png"
close_window "$window" "$alert"
[ "$status" -eq 1 ] || fail "exit status $status after the alert"

# A reminder that falls due a little after start-up.
"$book" add-reminder "stretch your legs" 8000

started=$(date +%s%N)
"$program" &
app=$!
pids+=($app)

read -r window width height < <("$x_window" wait Quillmere 60) || fail "no window titled Quillmere"
echo "window $window: ${width} x ${height}"
[ "$width" -eq 440 ] && [ "$height" -eq 680 ] || fail "the window is ${width} x ${height}"

# A delivery brings the window forward and asks for it to be kept above the others.
"$x_window" above "$window" 90 >"$scratch/above" 2>&1 &
watcher=$!
pids+=($watcher)

# Before the reminder: the bead and the row of controls.
sleep 4
"$x_window" shot "$shots/window-test.png"

# The page has loaded and called qm_companion_state when the reminder thread takes the reminder
# out of the book; it is then delivered to the page.
delivered=""
for _ in $(seq 400); do
    if [ "$("$book" counts)" = "0 0" ]; then delivered=yes; break; fi
    sleep 0.1
done
[ -n "$delivered" ] || fail "the due reminder was not taken"
loaded=$(date +%s%N)
echo "page loaded and reminder taken after $(( (loaded - started) / 1000000 )) ms"
wait "$watcher" || fail "the delivery did not ask to keep the window above: $(cat "$scratch/above")"

# Let the page draw what qmDue brought, then look at it; a busy machine renders slowly.
colours=0
for _ in $(seq 60); do
    sleep 0.5
    colours=$("$x_window" colours "$window")
    [ "$colours" -gt 50 ] && break
done
"$x_window" shot "$shots/window-test-reminder.png"
echo "the window shows $colours colours; screenshots in $shots"
[ "$colours" -gt 50 ] || fail "the window looks empty ($colours colours)"

# Closing the window ends the program with status 0.
closing=$(date +%s%N)
"$x_window" close "$window"
set +e
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
wait "$app"
status=$?
set -e
ended=$(date +%s%N)
echo "closed in $(( (ended - closing) / 1000000 )) ms, status $status"
[ "$status" -eq 0 ] || fail "exit status $status after closing"

# Closing while a page call is in flight. In a network of its own whose name server never answers,
# the page's first qm_exits waits for the service's name, holding the bridge's lock, when the
# window is closed.
cat > "$scratch/run-offline" <<OFFLINE
#!/usr/bin/env bash
set -e
ip link set lo up
echo "nameserver 127.0.0.1" > "$scratch/resolv.conf"
mount --bind "$scratch/resolv.conf" /etc/resolv.conf
node "$here/silent_dns.mjs" "$scratch/asked" &
echo \$! > "$scratch/dns.pid"
for _ in \$(seq 300); do ss -lun 2>/dev/null | grep -q 127.0.0.1:53 && break; sleep 0.1; done
exec "$program"
OFFLINE
chmod +x "$scratch/run-offline"
unshare -m -n "$scratch/run-offline" &
app=$!
pids+=($app)
read -r window width height < <("$x_window" wait Quillmere 60) || fail "no window the second time"
wait_for_file "$scratch/asked" 30 || true
[ -s "$scratch/asked" ] || fail "the page's call never reached the network"
pids+=("$(cat "$scratch/dns.pid")")
sleep 0.5
closing=$(date +%s%N)
"$x_window" close "$window"
set +e
for _ in $(seq 200); do kill -0 "$app" 2>/dev/null || break; sleep 0.05; done
wait "$app"
status=$?
set -e
ended=$(date +%s%N)
echo "closed with a call in flight in $(( (ended - closing) / 1000000 )) ms, status $status"
[ "$status" -eq 0 ] || fail "exit status $status after closing with a call in flight"
echo ok
