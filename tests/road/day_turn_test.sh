#!/usr/bin/env bash
# A tunnel left on through midnight UTC, on the real quillmere-server (with-road --server) under a
# clock the test sets (libfaketime): a client pinging every 0.2 s across 00:00 is still answered
# after the server's first sweep of the new day, as the server keeps a place in use past its day;
# a restart after the turn puts both places back; the program left on (road_client keep, on the
# server's clock) renews at its time of the new day: a new key, its old place released, pings
# answered across; a second client's place, idle since before the turn, is gone after its bound
# (the end of the next day), and so is the renewed one's, in use or not.
#   with-road --server QUILLMERE_SERVER day_turn_test.sh ROAD_CLIENT
set -eEuo pipefail
road_client=$1
source "$(cd "$(dirname "$0")" && pwd)/road_session.sh"
trap 'echo "FAILED at line $LINENO" >&2' ERR
on_fail() {
    echo "--- pings"
    tail -n 20 "$scratch/pings" 2>/dev/null || true
    echo "--- server log"
    cat "$QM_SERVICE_DIR/server.log" || true
}
server_peers() { "$QM_ROAD_CONTROL" wg show "$QM_ROAD_INTERFACE" peers; }
holds() { server_peers | grep -qxF "$1"; }

exchange_through_tunnel
offset=$(server_clock_before_midnight 45)
mark_server_log

# The second client takes a place, is answered once, and stops: its place stays, idle.
[ "$(second "$road_client" "$QM_ROAD_URL" connect)" = up ] || fail "the second client did not connect"
second_through 10.66.4.1 || fail "the second client got nothing through"
idle_key=$(second wg show Quillmere public-key)
[ "$(second "$road_client" "$QM_ROAD_URL" disconnect)" = down ] || fail "the second client did not stop"

# The first client, the program left on, its clock the server's (a file of its own, which only
# the test moves on): it renews for the new day 50 minutes after 00:00, the server keeping its
# place in use meanwhile.
client_clock=$scratch/client.clock
printf '%+d\n' "$offset" >"$client_clock"
keep_on QM_ROAD_CLOCK_FILE="$client_clock" QM_ROAD_DAY_TURN_DELAY=3000
# Its tunnel carries pings every 0.2 s across the turn.
wait_for 20 answers 10.66.4.1 || fail "nothing went through the tunnel"
used_key=$(wg show Quillmere public-key)
pings_start 0.2

# The server's first sweep after 00:00 on its clock finds both places past their day. It is also
# the first to see them, which gives each a few minutes' grace before idleness counts (the server's
# table test shows the idle one going after it), so both stay for now.
wait_for 150 server_swept_past_day || fail "the server did not sweep after midnight on its clock"
server_said "2 peers past their day kept while in use" || fail "the sweep after midnight did not keep both places"
holds "$used_key" || fail "the place in use was taken away at the day's turn"
wait_for 60 answers 10.66.4.1 || fail "the tunnel carries nothing after the day's turn"
sleep 2
pings_stop
[ "$gap" != none ] && [ "$gap" -le 60000 ] || fail "answers stopped for $gap ms across the day's turn"
echo "across the day's turn: $(grep -c ' bytes from ' "$scratch/pings") answers, the longest gap $gap ms"
! server_said "handshakes could not be read" || fail "the server could not read WireGuard's handshakes"

# 00:50 on the program's clock: it renews for the new day by itself, swapping its tunnel under
# the block: a new key, its old place released on the server, answers all the while.
[ "$(wg show Quillmere public-key)" = "$used_key" ] || fail "the program renewed before its time of the day"
pings_start 0.2
sleep 1
printf '%+d\n' "$((offset + 3000))" >"$client_clock"
renewed() { [ "$(wg show Quillmere public-key)" != "$used_key" ] && ! holds "$used_key"; }
wait_for 60 renewed || fail "the program did not renew for the new day, or its old place stayed on the server"
new_key=$(wg show Quillmere public-key)
holds "$new_key" || fail "the server holds no place for the new key"
wait_for 20 answers 10.66.4.1 || fail "the renewed tunnel carries nothing"
sleep 2
pings_stop
[ "$gap" != none ] && [ "$gap" -le 60000 ] || fail "answers stopped for $gap ms while the program renewed"
echo "the program renewed for the new day: a new key, its old place released, the longest gap $gap ms"
# The program stops; its tunnel stays on, in use.
keep_off

# A restart after the turn puts both places back (the idle one past its day, within its bound),
# and the tunnel in use carries again once its client has shaken hands with the fresh interface.
"$QM_ROAD_CONTROL" stop
"$QM_ROAD_CONTROL" start
holds "$new_key" && holds "$idle_key" || fail "a restart after the turn did not put the places back"
wait_for 60 answers 10.66.4.1 || fail "the tunnel carries nothing after a restart past its day"

# Two days later on the server's clock every place is past its bound (the end of the day after
# its grant's): the idle one goes, and so does the renewed one, in use.
holds "$idle_key" || fail "the idle place went before its bound"
mark_server_log
"$QM_ROAD_CONTROL" clock $((offset + 2 * 86400))
wait_for 90 server_said "2 expired peers removed" || fail "no sweep removed the places past their bound"
[ -z "$(server_peers)" ] || fail "places past their bound are still on the server"
logs_hold_nothing "$QM_SERVICE_DIR/server.log" "$QM_SERVICE_DIR/unbound.log" "$client_log"
echo "a tunnel in use kept its place through the day's turn; places past their bound are gone"
