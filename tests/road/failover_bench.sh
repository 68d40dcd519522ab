#!/usr/bin/env bash
# Measures, on the client side of with-road --server, the longest gap in answers to pings every
# 100 ms when the tunnel server the program left on is using is killed for good and the program
# moves onto its standby on the exit's other tunnel server (second_tunnel_server.sh). A benchmark:
# nothing here passes or fails on the figure (the goal is at most 30 s).
#   with-road --server QUILLMERE_SERVER failover_bench.sh ROAD_CLIENT QUILLMERE_SERVER
set -euo pipefail
road_client=$1
keeping_client=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/road_session.sh"
source "$here/second_tunnel_server.sh"
endpoint() { wg show Quillmere endpoints 2>/dev/null | cut -f2; }

second_server_start "$2"
"$keeping_client" "$QM_ROAD_URL" keep >"$scratch/keep.out" 2>>"$client_log" &
keeper=$!
pids+=("$keeper")
at_exit '"$road_client" "$QM_ROAD_URL" disconnect >/dev/null 2>&1'
at_exit 'kill "$keeper" 2>/dev/null; wait "$keeper" 2>/dev/null'
wait_for 60 grep -qx up "$scratch/keep.out" || fail "the program did not connect"
[ "$(endpoint)" = "$second_endpoint" ] || fail "the first place is not on the second tunnel server"
wait_for 20 answers 10.66.4.1 || fail "nothing went through the tunnel"
key=$(wg show Quillmere public-key)
holds_standby() { "$QM_ROAD_CONTROL" wg show "$QM_ROAD_INTERFACE" peers | grep -qxF "$key"; }
wait_for 60 holds_standby || fail "no standby place was taken on the other tunnel server"
ping -n -D -i 0.1 -W 1 10.66.4.1 >"$scratch/pings" 2>&1 &
pinger=$!
pids+=("$pinger")
sleep 2
second_server_kill
moved() { [ "$(endpoint)" = "$first_endpoint" ] && answers 10.66.4.1; }
wait_for 90 moved || fail "the tunnel did not move to the other tunnel server"
sleep 5
kill "$pinger"
end=$(date +%s.%N)
wait "$pinger" 2>/dev/null || true
echo "failover: $(grep -c ' bytes from ' "$scratch/pings") answers to pings every 100 ms," \
    "the longest gap $(longest_gap "$scratch/pings" "$end") ms (goal: at most 30000 ms)"
