#!/usr/bin/env bash
# The Linux program behind its status icon, under Xvfb with a status area of the test's own on a
# private session bus: with no status area, closing the window ends the program as before; with
# one, the icon registers, follows the tunnel on and off, closing the window with the tunnel on
# leaves the program (and the tunnel) running, a due reminder and a second start bring the window
# back, drops and failed renewals are told in notifications, and the menu's entries work.
#
# The program runs in a network and mount namespace of its own (root, as CI runs), where "the
# tunnel" is a link named Quillmere that the test makes and removes, and /run is its own.
#   status_icon_test.sh PROGRAM X_WINDOW COMPANION_BOOK FAKE_STATUS_AREA
set -euo pipefail
program=$1
x_window=$2
book=$3
status_area=$4

source "$(cd "$(dirname "$0")/../support" && pwd)/x_session.sh"

export HOME=$scratch/home XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config
export XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS=detect_leaks=0 NO_AT_BRIDGE=1 GTK_A11Y=none GSETTINGS_BACKEND=memory
on_fail() { echo "--- program:"; cat "$scratch/program.err" 2>/dev/null; echo "--- status area:"; cat "$scratch/area.log" 2>/dev/null; }

# A bus of the test's own that starts nothing by itself (no accessibility bus, no notification
# daemon of the machine's): only what the test runs answers on it.
cat >"$scratch/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path=$scratch/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$scratch/bus.conf" --nofork 2>/dev/null &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS=unix:path=$scratch/bus
wait_for 10 test -S "$scratch/bus" || fail "no private session bus"
# No keyring on this bus, and one that says so at once: the seal key is then a file.
"$status_area" "$scratch/keyring.log" no-keyring &
pids+=($!)
wait_for 10 grep -q ready "$scratch/keyring.log" || fail "the stand-in for no keyring did not start"
# The program's network namespace reaches the display only through its socket file, so that file
# lives in a folder of the test's own, which no other X server on this machine can remove (one
# that ends removes the socket file of its display number, whoever else uses it).
mkdir -m 1777 "$scratch/x11"
unshare -m --propagation private sh -c 'mount --bind "$1" /tmp/.X11-unix &&
    exec Xvfb -displayfd 3 -screen 0 1024x800x24 -nolisten tcp' sh "$scratch/x11" \
    3>"$scratch/display" 2>/dev/null &
pids+=($!)
wait_for_file "$scratch/display" || fail "Xvfb gave no display"
export DISPLAY=:$(head -1 "$scratch/display")

# A resolvconf that takes what it is told, where the program looks for it first.
mkdir -p "$scratch/sbin"
printf '%s\n' '#!/bin/sh' 'cat >/dev/null' >"$scratch/sbin/resolvconf"
chmod 755 "$scratch/sbin/resolvconf"
cat >"$scratch/in-namespace" <<EOF
#!/usr/bin/env bash
set -e
mount -t tmpfs qm-run /run
mount --bind "$scratch/sbin" /usr/local/sbin
mount --bind "$scratch/x11" /tmp/.X11-unix
ip link set lo up
exec "$program"
EOF
chmod +x "$scratch/in-namespace"
# Starts the program in its namespace; its pid in `app`, its window in `window`.
start_program() {
    unshare -m -n --propagation private "$scratch/in-namespace" 2>>"$scratch/program.err" &
    app=$!
    pids+=($app)
    read -r window _ < <("$x_window" wait Quillmere 60) || fail "no window titled Quillmere"
}
in_namespace() { nsenter -t "$app" -n -m "$@"; }
tunnel_on() { in_namespace ip link add Quillmere type bridge && in_namespace ip link set Quillmere up; }
tunnel_is_on() { in_namespace ip link show Quillmere >/dev/null 2>&1; }
# Running, not merely not yet waited for.
alive() { local state; state=$(ps -o stat= -p "$app" 2>/dev/null) && [[ "$state" != Z* ]]; }
window_shown() { "$x_window" wait Quillmere 0.2 >/dev/null 2>&1; }
ends_within() {
    for _ in $(seq $(($1 * 10))); do alive || break; sleep 0.1; done
    if alive; then
        command -v gdb >/dev/null && gdb -p "$app" -batch -ex "thread apply all bt" 2>/dev/null | grep -E "^#|^Thread" | head -150
        fail "the program did not end within $1 s"
    fi
    set +e
    wait "$app"
    status=$?
    set -e
}

# No status area: with the tunnel on, closing the window still ends the program.
start_program
tunnel_on
wait_for_page "$window"
sleep 3
"$x_window" close "$window"
ends_within 10
[ "$status" -eq 0 ] || fail "without a status area closing ended with status $status"

# A reminder that falls due while the window is closed behind the icon.
"$book" add-reminder "stretch your legs" 75000

start_program
# The panel comes after the program, as it may at login.
: >>"$scratch/area.log"
"$status_area" "$scratch/area.log" &
area=$!
pids+=($area)
wait_for 20 grep -q '^registered ' "$scratch/area.log" || fail "the icon never registered"
item=$(sed -n 's/^registered //p' "$scratch/area.log" | head -1)
echo "registered as $item"
[[ "$item" == org.kde.StatusNotifierItem-* ]] || fail "registered as $item"
property() {
    gdbus call --session --dest "$item" --object-path /StatusNotifierItem \
        --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$1"
}
menu() { gdbus call --session --dest "$item" --object-path /MenuBar --method "com.canonical.dbusmenu.$1" "${@:2}"; }
click() { menu Event "$1" clicked '<int32 0>' 0 >/dev/null; }
says() { property ToolTip | grep -q "$1"; }
offers() { menu GetLayout 0 'int32 -1' '@as []' | grep -q "$1"; }
property ToolTip | grep -q "the tunnel is off" || fail "the icon does not say off: $(property ToolTip)"
off_picture=$(property IconPixmap | md5sum)
offers "Turn the tunnel on" || fail "the menu offers no way on: $(menu GetLayout 0 'int32 -1' '@as []')"

tunnel_on
wait_for 15 says "the tunnel is on" || fail "the icon does not follow the tunnel on: $(property ToolTip)"
on_picture=$(property IconPixmap | md5sum)
[ "$on_picture" != "$off_picture" ] || fail "the icon shows the same picture on and off"
offers "Turn the tunnel off" || fail "the menu offers no way off"

# Closing with the tunnel on: the window goes, the program and the tunnel stay.
wait_for_page "$window"
"$x_window" close "$window"
wait_for 10 bash -c "! \"$x_window\" wait Quillmere 0.2" >/dev/null 2>&1 || fail "the window did not go"
# Longer than an ending program takes to stop its threads (a renewal under way among them).
sleep 12
alive || fail "closing with the tunnel on ended the program"
tunnel_is_on || fail "closing took the tunnel down"
echo "closed behind the icon"

# Nothing reaches the tunnel's resolver here, so the watch calls the tunnel stalled and the
# renewal fails (no service either): said in a notification, with no address or key in it.
wait_for 60 grep -q "could not be renewed" "$scratch/area.log" ||
    fail "no notification of the failed renewal"

# The reminder brings the window back.
wait_for 90 window_shown || fail "the due reminder did not bring the window back"
[ "$("$book" counts)" = "0 0" ] || fail "the reminder is still in the book"
echo "the reminder reopened the window"

# Closed again (said once, now kept in the bead), then a second start brings it back.
read -r window _ < <("$x_window" wait Quillmere 5)
"$x_window" close "$window"
wait_for 10 bash -c "! \"$x_window\" wait Quillmere 0.2" >/dev/null 2>&1 || fail "the window did not go again"
"$program" 2>>"$scratch/program.err" || fail "the second start failed"
wait_for 10 window_shown || fail "a second start did not bring the window back"
read -r window _ < <("$x_window" wait Quillmere 5)
"$x_window" close "$window"
wait_for 10 bash -c "! \"$x_window\" wait Quillmere 0.2" >/dev/null 2>&1 || fail "the window did not go a third time"

# The menu opens the window.
click 1
wait_for 10 window_shown || fail "Open in the icon's menu did not bring the window back"
read -r window _ < <("$x_window" wait Quillmere 5)
"$x_window" close "$window"
wait_for 10 bash -c "! \"$x_window\" wait Quillmere 0.2" >/dev/null 2>&1 || fail "the window did not go a fourth time"

# The status area goes away (its panel ended) while the window is hidden: the window comes back
# rather than stay out of reach. When a panel is there again, the icon registers with it again.
kill "$area"
wait_for 15 window_shown || fail "the window stayed hidden when the status area went away"
: >>"$scratch/area.log"
"$status_area" "$scratch/area.log" &
area=$!
pids+=($area)
wait_for 20 bash -c "[ \$(grep -c '^registered ' '$scratch/area.log') -ge 2 ]" ||
    fail "the icon did not register again with a new status area"
sleep 3
read -r window _ < <("$x_window" wait Quillmere 5)
"$x_window" close "$window"
wait_for 10 bash -c "! \"$x_window\" wait Quillmere 0.2" >/dev/null 2>&1 ||
    fail "the window did not go behind the new status area's icon"
echo "the window came back without a status area, and went behind the new one's icon"

# The tunnel drops under the program: told.
in_namespace ip link delete Quillmere
wait_for 15 says "the tunnel is off" || fail "the icon does not follow the tunnel off"
wait_for 10 grep -q "The tunnel dropped" "$scratch/area.log" || fail "no notification of the drop"

# The menu turns the tunnel off, through the page as the bead does: on again by hand first.
tunnel_on
wait_for 15 says "the tunnel is" || true
wait_for 15 offers "Turn the tunnel off" ||
    fail "the menu does not offer to turn the tunnel off"
drops=$(grep -c "The tunnel dropped" "$scratch/area.log")
click 2
wait_for 30 bash -c "! nsenter -t $app -n ip link show Quillmere" >/dev/null 2>&1 ||
    fail "Turn the tunnel off in the icon's menu left the tunnel up"
wait_for 15 says "the tunnel is off" || fail "the icon does not say off after the menu took it down"
sleep 3
[ "$(grep -c "The tunnel dropped" "$scratch/area.log")" = "$drops" ] ||
    fail "turning the tunnel off from the menu was told as a drop"

# Nothing in any notification names an address or a key.
if grep '^notify' "$scratch/area.log" | grep -Eq '[0-9]+\.[0-9]+\.[0-9]+|[A-Za-z0-9+/]{40,}='; then
    fail "a notification names an address or a key: $(grep '^notify' "$scratch/area.log")"
fi
echo "notifications: $(grep -c '^notify' "$scratch/area.log")"

# Quit ends the program and leaves the tunnel as it was set (on). A process of the test's own
# keeps the namespace, and with it the tunnel's link, after the program has gone.
tunnel_on
nsenter -t "$app" -n sleep 600 &
keeper=$!
pids+=($keeper)
wait_for 15 says "the tunnel is on" || true
click 4
ends_within 15
[ "$status" -eq 0 ] || fail "Quit ended the program with status $status"
nsenter -t "$keeper" -n ip link show Quillmere >/dev/null 2>&1 || fail "Quit took the tunnel down"

# With the icon shown and the tunnel off, closing the window ends the program, as before.
start_program
wait_for 20 bash -c "[ \$(grep -c '^registered ' '$scratch/area.log') -ge 3 ]" ||
    fail "the icon did not register a third time"
wait_for_page "$window"
sleep 3
"$x_window" close "$window"
ends_within 15
[ "$status" -eq 0 ] || fail "closing with the tunnel off ended with status $status"
echo ok
