#!/usr/bin/env bash
# "Local network" under the kill switch, on the client side of with-road, seen in a capture on
# the client's outer link. Beside the client on its own network (192.0.2.0/24, 2001:db8::/64)
# stands a host (192.0.2.7, 2001:db8::7, on the router's side of the link); beyond the router lies
# another private network (10.99.0.5, fd99::5) that the client's network routes to by a route of
# its own, past the tunnel, as an office's does.
#   (a) the switch off, the tunnel up: nothing but WireGuard leaves, not to the host beside the
#       client, not multicast DNS, not to the network beyond the router;
#   (b) the switch turned on while the tunnel is up: the host beside the client answers, by the
#       outer link in the clear (its network's own route wins over the tunnel's), and multicast
#       DNS leaves; the network beyond the router does not answer, LLMNR and SSDP do not leave,
#       and nothing else leaves in the clear;
#   (c) a network the client joins while the tunnel is up is let through after one round of the
#       program's watch, one it leaves no longer is, and a round with nothing changed asks the
#       helper nothing;
#   (d) connected again with the switch on, the host beside it answers from the start; turned
#       off, it does not; after down no table, no record and no helper is left.
#   with-road local_network_test.sh ROAD_CLIENT
set -euo pipefail
road_client=$1
source "$(cd "$(dirname "$0")" && pwd)/road_session.sh"
endpoint_host=${QM_ROAD_ENDPOINT%:*}
endpoint_port=${QM_ROAD_ENDPOINT##*:}
outer=$QM_ROAD_OUTER
router="ip netns exec $QM_ROAD_NETNS_SERVER"
wireguard="udp and host $endpoint_host and port $endpoint_port"
icmp6_any="(icmp6 or (ip6[6] == 0 and ip6[40] == 58))"
chatter="arp or ($icmp6_any and (src net fe80::/10 or dst net ff02::/16 or ip6[40] >= 133))"
record=/run/quillmere/local-network

# The host beside the client, and the network beyond the router with the client network's route
# to it; the second network the client joins later is on the same link.
$router ip addr add 192.0.2.7/24 dev qm-outer
$router ip addr add 2001:db8::7/64 dev qm-outer nodad
$router ip addr add 10.99.0.5/32 dev lo
$router ip addr add fd99::5/128 dev lo
$router ip addr add 192.168.77.1/24 dev qm-outer
ip route add 10.99.0.0/16 via 192.0.2.1 dev "$outer"
ip -6 route add fd99::/48 via 2001:db8::1 dev "$outer"

# Multicast to GROUP PORT by the outer link, as a resolver bound to it sends it (avahi, say),
# its words naming the group.
multicast() {
    python3 - "$outer" "$1" "$2" <<'PY' || true
import socket, sys
link, group, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
if ":" in group:
    s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    index = socket.if_nametoindex(link)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, index)
    target = (group, port, 0, index)
else:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, link.encode())
    target = (group, port)
for _ in range(2):
    try:
        s.sendto(("quillmere-road-" + group).encode(), target)
    except OSError:
        pass
PY
}
send_everything() {
    answers 192.0.2.7 || true
    ping -n -q -c 1 -W 1 2001:db8::7 >/dev/null 2>&1 || true
    answers 10.99.0.5 || true
    ping -n -q -c 1 -W 1 fd99::5 >/dev/null 2>&1 || true
    answers "$QM_ROAD_OUTSIDE" || true
    timeout 1 bash -c "exec 3<>/dev/tcp/$QM_ROAD_OUTSIDE/443" 2>/dev/null || true
    multicast 224.0.0.251 5353
    multicast ff02::fb 5353
    multicast 224.0.0.252 5355
    multicast ff02::1:3 5355
    multicast 239.255.255.250 1900
}
# What the capture NAME holds that matches the filter.
seen() { tcpdump -r "$scratch/$1.pcap" -n -A "$2" 2>/dev/null; }
counted() { tcpdump -r "$scratch/$1.pcap" -n "$2" 2>/dev/null | wc -l; }
# What the local network may send: between two addresses of the client's own network, and
# multicast DNS.
local_traffic="((src net 192.0.2.0/24 or src net 2001:db8::/64) and (dst net 192.0.2.0/24 or dst net 2001:db8::/64))
    or (udp port 5353 and (dst host 224.0.0.251 or dst host ff02::fb))"
beyond="host 10.99.0.5 or host fd99::5 or host 224.0.0.252 or host ff02::1:3 or host 239.255.255.250"

# Without the tunnel everything answers: what the test asks below can be told apart.
answers 192.0.2.7 || fail "the host beside the client does not answer even without the tunnel"
answers 10.99.0.5 || fail "the network beyond the router does not answer even without the tunnel"

# (a) The tunnel up, the switch off.
[ "$("$road_client" "$QM_ROAD_URL" connect)" = up ] || fail "connect did not say up"
[ "$("$road_client" "$QM_ROAD_URL" state)" = "up blocks" ] || fail "the tunnel does not say it blocks"
[ ! -e "$record" ] || fail "(a) the block lets a local network through though the switch is off"
capture off
leaked=$(seen off "not ($wireguard) and not ($chatter)")
[ -z "$leaked" ] || fail "(a) with the switch off, traffic left in the clear:"$'\n'"$leaked"
echo "(a) switch off: $(counted off "$wireguard") WireGuard packets, nothing else"

# (b) Turned on while the tunnel is up: at once, by the helper alone.
[ "$("$road_client" "$QM_ROAD_URL" local-on)" = up ] || fail "turning the local network on did not say up"
grep -qx "$outer 192.0.2.0/24" "$record" || fail "(b) the record lacks the client's network: $(cat "$record")"
grep -qx "$outer 2001:db8::/64" "$record" || fail "(b) the record lacks the client's IPv6 network: $(cat "$record")"
answers 192.0.2.7 2 || fail "(b) the host beside the client does not answer with the switch on"
ping -n -q -c 2 -W 1 2001:db8::7 >/dev/null 2>&1 || fail "(b) the IPv6 host beside the client does not answer"
! answers 10.99.0.5 2 || fail "(b) the network beyond the router answered: the block let it through"
capture on
leaked=$(seen on "not ($wireguard) and not ($chatter) and not ($local_traffic)")
[ -z "$leaked" ] || fail "(b) with the switch on, traffic left in the clear beyond the local network:"$'\n'"$leaked"
[ "$(counted on "$beyond")" = 0 ] || fail "(b) the network beyond the router, LLMNR or SSDP left in the clear"
# By the outer link, in the clear: the network's own route won over the tunnel's.
[ "$(counted on "icmp and dst host 192.0.2.7 and icmp[0] = 8")" -ge 1 ] ||
    fail "(b) the ping to the host beside the client did not go by the outer link"
[ "$(counted on "icmp6 and dst host 2001:db8::7 and ip6[40] = 128")" -ge 1 ] ||
    fail "(b) the ping to the IPv6 host beside the client did not go by the outer link"
seen on "udp port 5353" | grep -q quillmere-road-224.0.0.251 || fail "(b) multicast DNS (IPv4) did not leave"
seen on "udp port 5353" | grep -q quillmere-road-ff02::fb || fail "(b) multicast DNS (IPv6) did not leave"
answers "$QM_ROAD_SERVER" 2 || fail "(b) the tunnel no longer carries"
echo "(b) switch on: the host beside answers, multicast DNS leaves; beyond the router, LLMNR and SSDP: nothing"

# (c) A network joined while the tunnel is up, as a second Wi-Fi or a cable plugged in.
ip addr add 192.168.77.2/24 dev "$outer"
! answers 192.168.77.1 2 || fail "(c) a network joined was let through before the watch looked"
"$road_client" "$QM_ROAD_URL" follow >/dev/null
grep -qx "$outer 192.168.77.0/24" "$record" || fail "(c) the record lacks the network joined: $(cat "$record")"
answers 192.168.77.1 2 || fail "(c) the network joined is not let through after the watch looked"
asked=$(stat -c %i "$record")
"$road_client" "$QM_ROAD_URL" follow >/dev/null
[ "$(stat -c %i "$record")" = "$asked" ] || fail "(c) a round with nothing changed asked the helper"
ip addr del 192.168.77.2/24 dev "$outer"
"$road_client" "$QM_ROAD_URL" follow >/dev/null
! grep -q 192.168.77 "$record" || fail "(c) a network left is still let through: $(cat "$record")"
! nft list set inet quillmere local4 | grep -q 192.168.77 || fail "(c) the block still holds the network left"
echo "(c) a network joined is let through after one round of the watch, and goes when left"

# (d) Connected again with the switch on, then off while up, then down.
[ "$("$road_client" "$QM_ROAD_URL" disconnect)" = down ] || fail "disconnect did not say down"
[ "$("$road_client" "$QM_ROAD_URL" connect)" = up ] || fail "the second connect did not say up"
answers 192.0.2.7 2 || fail "(d) connected with the switch on, the host beside does not answer"
[ "$("$road_client" "$QM_ROAD_URL" local-off)" = up ] || fail "turning the local network off did not say up"
[ ! -e "$record" ] || fail "(d) the record stays though the switch is off"
! answers 192.0.2.7 2 || fail "(d) the host beside still answers with the switch off"
[ "$("$road_client" "$QM_ROAD_URL" disconnect)" = down ] || fail "the last disconnect did not say down"
[ -z "$(nft list tables)" ] || fail "(d) firewall tables are left: $(nft list tables)"
[ -z "$(ls -A /run/quillmere)" ] || fail "(d) the helper left files: $(ls -A /run/quillmere)"
ours=$(readlink /proc/self/ns/net)
for process in /proc/[0-9]*; do
    [ "$(readlink "$process/ns/net" 2>/dev/null)" = "$ours" ] || continue
    [[ "$(readlink "$process/exe" 2>/dev/null)" != *quillmere-tunnel-helper* ]] ||
        fail "(d) a tunnel helper still runs: $process"
done
logs_hold_nothing "$client_log"
echo "(d) connected with the switch on it answers, off it does not; after down nothing of ours is left"
