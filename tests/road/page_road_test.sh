#!/usr/bin/env bash
# The program itself on the client side of with-road, under Xvfb: a click on the bead brings the
# real tunnel up through the real quillmere-server, the page shows it on, and a second click takes
# it down again. Prints the time from the click to the first answer through the tunnel.
#   with-road --server QUILLMERE_SERVER --port 443 --name SERVICE_HOST page_road_test.sh PROGRAM
#             X_WINDOW ROAD_CLIENT SHOTS
set -euo pipefail
program=$1
x_window=$2
road_client=$3
shots=$4
source "$(cd "$(dirname "$0")/../support" && pwd)/x_session.sh"
source "$(cd "$(dirname "$0")/../support" && pwd)/log_check.sh"
road_client=$(client_logged "$road_client")
export HOME=$scratch XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config
export ASAN_OPTIONS=detect_leaks=0 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
now() { date +%s%N; }
linked() { ip link show Quillmere >/dev/null 2>&1; }
# The bead's part of the 440 x 680 window; warmth takes in the ring around it too. "Connecting"
# is as bright as "on" (only "off" is dimmed), but only "on" is amber.
bead_brightness() { "$x_window" brightness "$window" 140 130 160 160; }
bead_warmth() { "$x_window" warmth "$window" 120 85 200 200; }

# Signed in beforehand with the account the server made, as a user would be: the test is the
# click, not the sign-in form.
"$road_client" "$QM_ROAD_URL" disconnect >/dev/null

start_display

"$program" 2>"$scratch/program.err" &
app=$!
pids+=($app)
read -r window _ < <("$x_window" wait Quillmere 60) || fail "no window titled Quillmere"
# Drawn: a busy machine renders the page in software slowly, so wait for it rather than guess.
wait_for_page "$window"
# The first state poll has answered and the bead shows "off" once two looks agree.
off=$(bead_brightness)
for _ in $(seq 20); do
    sleep 1
    now_off=$(bead_brightness)
    [ "$now_off" = "$off" ] && break
    off=$now_off
done
"$x_window" shot "$shots/road-off.png" "$window"
cold=$(bead_warmth)
[ "$off" -lt 120 ] || fail "the page was never drawn (bead brightness $off)"

linked && fail "a tunnel is up before any click"

clicked=$(now)
"$x_window" click "$window" 220 210
for _ in $(seq 600); do linked && break; sleep 0.1; done
linked || fail "the click brought no tunnel up: $(cat "$scratch/program.err")"
until ping -n -q -c 1 -W 1 "$QM_ROAD_SERVER" >/dev/null 2>&1; do
    [ $(( ($(now) - clicked) / 1000000000 )) -lt 30 ] || fail "no answer through the tunnel"
done
echo "click to first answer through the tunnel: $(( ($(now) - clicked) / 1000000 )) ms"
# The page is told "up" when connect returns, which is after the tunnel first answers; wait for it
# to draw the bead on, as a click while it still connects is not taken.
for _ in $(seq 60); do
    warm=$(bead_warmth)
    [ "$warm" -gt $((cold + 5)) ] && break
    sleep 0.5
done
on=$(bead_brightness)
"$x_window" shot "$shots/road-on.png" "$window"
echo "bead brightness off $off, on $on; warmth off $cold, on $warm; screenshots $shots/road-off.png and road-on.png"
[ "$warm" -gt $((cold + 5)) ] || fail "the page does not show the bead on"

"$x_window" click "$window" 220 210
for _ in $(seq 300); do linked || break; sleep 0.1; done
linked && fail "the second click left the tunnel up"
for _ in $(seq 60); do
    again=$(bead_warmth)
    [ "$again" -lt $((warm - 5)) ] && break
    sleep 0.5
done
"$x_window" shot "$shots/road-off-again.png" "$window"
[ "$again" -lt $((warm - 5)) ] || fail "the page still shows the bead on (warmth $again)"
[ ! -e "$XDG_DATA_HOME/Quillmere/Quillmere.conf" ] || fail "the configuration file is left"

"$x_window" close "$window"
wait "$app" || fail "the program ended with status $?"
logs_hold_nothing "$scratch/program.err" "$client_log" "$QM_SERVICE_DIR/server.log" "$QM_SERVICE_DIR/unbound.log"
echo ok
