#!/usr/bin/env bash
# An exit served by two tunnel servers (with-road --server's and a second, second_tunnel_server.sh),
# the client left on, as the program keeps it (road_client keep: its watch, renewals and standby
# place), on the one it was given. That one's server process dies: the service lists it down, but
# its WireGuard still carries, and the client stays on it. Then it is killed for good: pings every
# 0.2 s are answered again within 60 s with no click, through the other, and meanwhile nothing
# leaves the client's outer link but WireGuard to the two endpoints.
#   with-road --server QUILLMERE_SERVER failover_test.sh ROAD_CLIENT QUILLMERE_SERVER
set -eEuo pipefail
road_client=$1
program=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/road_session.sh"
source "$here/second_tunnel_server.sh"
trap 'echo "FAILED at line $LINENO" >&2' ERR
on_fail() {
    echo "--- pings"
    tail -n 5 "$scratch/pings" 2>/dev/null || true
    echo "--- client"
    cat "$client_log" 2>/dev/null || true
    echo "--- capture"
    tcpdump -r "$scratch/outer.pcap" -n 2>/dev/null | tail -n 20 || true
    echo "--- server log"
    tail -n 30 "$QM_SERVICE_DIR/server.log" || true
    echo "--- second tunnel server's log"
    cat "$scratch/second-server/exit.log" 2>/dev/null || true
}
second_server_start "$program"
# The program left on, its place on the second tunnel server (listed first), a standby on the first.
on_second_with_standby

# Its server process dies, its WireGuard and resolver go on: the service lists it down (a grant
# asked for elsewhere than the first has nowhere to go), and the tunnel, still carrying, stays.
first_key=$("$QM_ROAD_CONTROL" wg show "$QM_ROAD_INTERFACE" public-key)
listed_down() {
    local status
    status=$(curl -s -o /dev/null -w '%{http_code}' --cacert "$QM_SERVICE_DIR/authority.pem" \
        -H "Authorization: Bearer $QM_ROAD_ACCOUNT" -H 'Content-Type: application/json' \
        --data "{\"elsewhere\":\"$first_key\",\"exit\":\"road\",\"key\":\"$(wg genkey | wg pubkey)\"}" \
        "$QM_ROAD_URL/v1/vpn/grant")
    [ "$status" = 404 ] || { sleep 5; false; }
}
pings_start 0.2
second_server_stop
wait_for 60 listed_down || fail "the service did not list the dead tunnel server down"
sleep 15
pings_stop
[ "$gap" != none ] && [ "$gap" -le 2000 ] || fail "answers stopped for $gap ms while the server was listed down"
[ "$(endpoint)" = "$second_endpoint" ] && [ "$(wg show Quillmere public-key)" = "$key" ] ||
    fail "a tunnel that still carried was renewed because its server was listed down"
echo "its server listed down, a tunnel that still carries stays: the longest gap $gap ms"

# From here on, what leaves by the outer link is kept; pings every 0.2 s.
tcpdump -i "$QM_ROAD_OUTER" -Q out -n -U -w "$scratch/outer.pcap" 2>"$scratch/tcpdump.log" &
capture=$!
wait_for 10 grep -q listening "$scratch/tcpdump.log" || fail "the capture did not start"
second_server_killed_under_pings 0.2
kill "$capture"
wait "$capture" 2>/dev/null || true
capture=
[ "$gap" != none ] && [ "$gap" -le 60000 ] || fail "answers stopped for $gap ms when the tunnel server died"
[ "$(wg show Quillmere public-key)" = "$key" ] || fail "the standby was not the one used: the key changed"
answers "$QM_ROAD_OUTSIDE" 2 || fail "the outside host did not answer through the other tunnel server"

# Nothing but WireGuard to the endpoints left by the outer link (and the link's own ARP and
# neighbour discovery), and WireGuard did go to the other endpoint.
clear=$(tcpdump -r "$scratch/outer.pcap" -n "not (udp and dst port 51820 and (dst host 192.0.2.1 or dst host 203.0.113.2))
    and not arp and not (icmp6 and (ip6[40] == 133 or ip6[40] == 135 or ip6[40] == 136))" 2>/dev/null | wc -l)
[ "$clear" = 0 ] || fail "$clear packets left the outer link outside WireGuard: $(tcpdump -r "$scratch/outer.pcap" -n 2>/dev/null | grep -v '\.51820: UDP' | head -n 5)"
to_first=$(tcpdump -r "$scratch/outer.pcap" -n "udp and dst host 192.0.2.1 and dst port 51820" 2>/dev/null | wc -l)
[ "$to_first" -gt 0 ] || fail "no WireGuard went to the other tunnel server"
echo "the tunnel server died: answers resumed through the other after $gap ms at most;" \
    "$(tcpdump -r "$scratch/outer.pcap" -n 2>/dev/null | wc -l) packets left the outer link, all of them WireGuard"

keep_off
logs_hold_nothing "$QM_SERVICE_DIR/server.log" "$QM_SERVICE_DIR/unbound.log" "$client_log" \
    "$scratch/second-server/exit.log"
