#!/usr/bin/env bash
# The kill switch on the client side of with-road, seen in a capture on the client's outer link:
#   (a) the tunnel up while the outer network routes 0.0.0.0/1 and 128.0.0.0/1 past it (as a
#       DHCP server's classless routes can): nothing leaves but WireGuard's own UDP;
#   (b) the tunnel's link deleted while on (as when its process dies): nothing leaves in the clear,
#       and the tunnel still says on, so that one click takes it down;
#   (c) after that click: traffic flows in the clear again and nothing of ours is left, while
#       another WireGuard tunnel's table and rules are left as they were;
#   (d) while the tunnel is up, a process that is not root sends nothing in the clear to the
#       tunnel's server, not even bound to the outer link (only WireGuard's marked packets leave).
#   with-road kill_switch_test.sh ROAD_CLIENT
set -euo pipefail
road_client=$1
source "$(cd "$(dirname "$0")" && pwd)/road_session.sh"
endpoint_host=${QM_ROAD_ENDPOINT%:*}
endpoint_port=${QM_ROAD_ENDPOINT##*:}
wireguard="udp and host $endpoint_host and port $endpoint_port"
# Link-level chatter of IPv6 (neighbour discovery, multicast listeners) and ARP are not traffic.
icmp6_any="(icmp6 or (ip6[6] == 0 and ip6[40] == 58))"
chatter="arp or ($icmp6_any and (src net fe80::/10 or dst net ff02::/16 or ip6[40] >= 133))"

# What a program might send: pings of both families, a name query, a TCP connection.
send_everything() {
    for _ in 1 2; do
        answers "$QM_ROAD_OUTSIDE" || true
        ping -n -q -c 1 -W 1 "$QM_ROAD_OUTSIDE6" >/dev/null 2>&1 || true
        timeout 1 bash -c "printf 'quillmere-road-query' >/dev/udp/$QM_ROAD_OUTSIDE/53" 2>/dev/null || true
        timeout 1 bash -c "exec 3<>/dev/tcp/$QM_ROAD_OUTSIDE/443" 2>/dev/null || true
    done
}
in_the_clear() { tcpdump -r "$scratch/$1.pcap" -n "not ($wireguard) and not ($chatter)" 2>/dev/null; }

# Another WireGuard tunnel, as wg-quick leaves one: its table 51820 (holding a route), the rule to
# it by mark and the main table's suppress rule, whose words are the same as ours.
ip route add blackhole 203.0.113.99/32 table 51820
ip rule add not fwmark 51820 table 51820
ip rule add table main suppress_prefixlength 0
theirs=$(ip -4 rule)

# What a program that is not root sends to the tunnel's server, bound to the outer link so that
# no route takes it into the tunnel: shown in the capture NAME by its words.
leak_to_server() {
    tcpdump -i "$QM_ROAD_OUTER" -n -U -A -w "$scratch/$1.pcap" "udp and dst host $endpoint_host" \
        2>"$scratch/$1.err" &
    capture=$!
    wait_for 5 grep -q listening "$scratch/$1.err" || true
    setpriv --reuid nobody --regid nogroup --clear-groups /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, sys.argv[1].encode())
for _ in range(3):
    try:
        s.sendto(b"quillmere-road-leak", (sys.argv[2], int(sys.argv[3])))
    except OSError:
        pass' "$QM_ROAD_OUTER" "$endpoint_host" "$endpoint_port"
    sleep 1
    kill -INT "$capture"
    wait "$capture" 2>/dev/null || true
    capture=
    tcpdump -r "$scratch/$1.pcap" -n -A 2>/dev/null | grep -c quillmere-road-leak || true
}
[ "$(leak_to_server unblocked)" -ge 1 ] || fail "(d) the clear packet does not leave even without a tunnel"

# (a) The outer network's routes are more specific than the tunnel's default route.
ip route add 0.0.0.0/1 via 192.0.2.1 dev "$QM_ROAD_OUTER"
ip route add 128.0.0.0/1 via 192.0.2.1 dev "$QM_ROAD_OUTER"
ip -6 route add ::/1 via 2001:db8::1 dev "$QM_ROAD_OUTER"
ip -6 route add 8000::/1 via 2001:db8::1 dev "$QM_ROAD_OUTER"
# Every handshake WireGuard starts must leave, its first one too, which goes as the link comes up:
# the kill switch lets it out by WireGuard's mark alone. A table of the test's own counts the
# starts at the output hook, ahead of the kill switch; the capture sees what really left.
nft -f - <<RULES
table inet qm_test_count {
    chain out { type filter hook output priority -300; policy accept; udp dport $endpoint_port @th,64,8 1 counter; }
}
RULES
tcpdump -i "$QM_ROAD_OUTER" -n -U -w "$scratch/handshakes.pcap" \
    "udp and dst host $endpoint_host and dst port $endpoint_port and udp[8] = 1" 2>"$scratch/handshakes.err" &
capture=$!
wait_for 5 grep -q listening "$scratch/handshakes.err" || true
[ "$("$road_client" "$QM_ROAD_URL" connect)" = up ] || fail "connect did not say up"
sleep 1
kill -INT "$capture"
wait "$capture" 2>/dev/null || true
capture=
started=$(nft list table inet qm_test_count | grep -o 'packets [0-9]*' | grep -o '[0-9]*')
nft delete table inet qm_test_count
left=$(tcpdump -r "$scratch/handshakes.pcap" -n 2>/dev/null | wc -l)
[ "$started" -ge 1 ] || fail "WireGuard started no handshake"
[ "$left" -eq "$started" ] ||
    fail "the kill switch held back WireGuard's handshake: $started started, $left left"
echo "(a) $started handshake(s) started, all of them left"
[ "$("$road_client" "$QM_ROAD_URL" state)" = "up blocks" ] || fail "the tunnel does not say it blocks"
[ "$(wg show Quillmere fwmark)" = 0xca6d ] || fail "the tunnel took mark $(wg show Quillmere fwmark), not the free 51821"
[ "$(leak_to_server blocked)" = 0 ] || fail "(d) a process that is not root sent clear UDP to the tunnel's server"
echo "(d) clear UDP to the tunnel's server from nobody: left without the tunnel, dropped with it"
capture routed
leaked=$(in_the_clear routed)
[ -z "$leaked" ] || fail "(a) traffic left outside the tunnel past its routes:"$'\n'"$leaked"
echo "(a) routes past the tunnel: $(tcpdump -r "$scratch/routed.pcap" -n "$wireguard" 2>/dev/null | wc -l) WireGuard packets, nothing else"

# (b) The link goes as if its WireGuard had died.
ip link delete Quillmere
! ip link show Quillmere >/dev/null 2>&1 || fail "the link did not go"
capture dropped
leaked=$(in_the_clear dropped)
[ -z "$leaked" ] || fail "(b) traffic left in the clear once the link died:"$'\n'"$leaked"
[ "$("$road_client" "$QM_ROAD_URL" state)" = "up blocks cut-off" ] ||
    fail "(b) with the block holding, the tunnel must say on and cut off: $("$road_client" "$QM_ROAD_URL" state)"
echo "(b) link gone: $(tcpdump -r "$scratch/dropped.pcap" -n 2>/dev/null | wc -l) packets captured, none in the clear"

# (c) One click lifts it, and takes away what wg-quick left when its link vanished.
[ "$("$road_client" "$QM_ROAD_URL" disconnect)" = down ] || fail "disconnect did not say down"
[ -z "$(nft list tables)" ] || fail "(c) firewall tables are left: $(nft list tables)"
[ "$(ip -4 rule)" = "$theirs" ] || fail "(c) the other tunnel's rules are not as they were:"$'\n'"$(ip -4 rule)"
rules=$(ip -6 rule)
! grep -Eq "5182|suppress_prefixlength" <<<"$rules" || fail "(c) routing rules are left:"$'\n'"$rules"
[ -n "$(ip route show table 51820)" ] || fail "(c) the other tunnel's table was emptied"
grep -q "resolvconf -d Quillmere" "$QM_ROAD_RESOLVER" || fail "(c) the resolver entry was not taken back"
[ -z "$(ls -A /run/quillmere)" ] || fail "(c) the helper left files: $(ls -A /run/quillmere)"
answers "$QM_ROAD_OUTSIDE" || fail "(c) the outside host is not reachable after disconnecting"
logs_hold_nothing "$client_log"
echo "(c) after down: the outside answers in the clear, nothing of ours is left"
