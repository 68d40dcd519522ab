#!/usr/bin/env bash
# The whole road on the client side of with-road: the real Client brings up the real tunnel
# against a real WireGuard peer that holds the exchanged preshared key; packets go through it
# and nothing else leaves the client; disconnecting leaves nothing routed and nothing on disk.
#   with-road road_test.sh ROAD_CLIENT              a peer holding the exchanged key
#   with-road --wrong-key road_test.sh ROAD_CLIENT --wrong-key
set -euo pipefail
road_client=$1
wrong=${2:-}
source "$(cd "$(dirname "$0")" && pwd)/road_session.sh"
configuration=$XDG_DATA_HOME/Quillmere/Quillmere.conf

# Before: the outside is reached straight over the outer link, so a capture would see a leak.
answers "$QM_ROAD_OUTSIDE" || fail "the outside host is not reachable before connecting"

[ "$("$road_client" "$QM_ROAD_URL" connect)" = up ] || fail "connect did not say up"
ip link show Quillmere >/dev/null || fail "no Quillmere interface"
# The keys live in the tunnel alone: no file of them in the program folder or the helper's.
[ ! -e "$configuration" ] || fail "the configuration is in the program folder"
# Beside the kill switch's marker only the record of what up made, which holds no key.
[ -z "$(ls -A /run/quillmere | grep -vx -e kill-switch -e made)" ] ||
    fail "the helper left files: $(ls -A /run/quillmere)"
! grep -qvE '^(mark [0-9]+|resolver [A-Za-z0-9.-]+)$' /run/quillmere/made ||
    fail "the helper's record holds more than what it made: $(wc -l </run/quillmere/made) lines"
nft list table inet quillmere >/dev/null || fail "no kill switch while the tunnel is up"
[ "$("$road_client" "$QM_ROAD_URL" state)" = "up blocks" ] || fail "the tunnel does not say it blocks"
grep -q "nameserver 10.66.4.1" "$QM_ROAD_RESOLVER" ||
    fail "the tunnel's name server was not handed to resolvconf"

secret=$(exchanged_secret)
[ -n "$secret" ] || fail "the service recorded no exchange"
held=$(wg show Quillmere preshared-keys | cut -f2)
[ "$held" = "$secret" ] || fail "the tunnel holds another preshared key than the one exchanged"

if [ "$wrong" = --wrong-key ]; then
    # The peer holds another key: no handshake, so nothing goes through.
    answers "$QM_ROAD_SERVER" 3 && fail "a ping went through a tunnel whose keys do not match"
    [ "$(wg show Quillmere latest-handshakes | cut -f2)" = 0 ] || fail "a handshake with the wrong key"
else
    ok=0
    for _ in 1 2 3 4 5; do answers "$QM_ROAD_SERVER" && ok=1 && break; done
    [ "$ok" = 1 ] || fail "no answer through the tunnel from $QM_ROAD_SERVER"
    [ "$(wg show Quillmere latest-handshakes | cut -f2)" != 0 ] || fail "no handshake"

    # What leaves the client while the tunnel is up: WireGuard's UDP to the endpoint, and only it.
    tcpdump -i "$QM_ROAD_OUTER" -n -U -w "$scratch/outer.pcap" 2>"$scratch/tcpdump.err" &
    capture=$!
    wait_for 5 grep -q listening "$scratch/tcpdump.err" || true
    answers "$QM_ROAD_OUTSIDE" 2 || fail "the outside host did not answer through the tunnel"
    ping -n -q -c 1 -W 1 "$QM_ROAD_OUTSIDE6" >/dev/null 2>&1 || true
    # A name query, to the tunnel's name server and to one outside: both must go in.
    for resolver in 10.66.4.1 "$QM_ROAD_OUTSIDE"; do
        timeout 1 bash -c "printf 'quillmere-road-query' >/dev/udp/$resolver/53" || true
    done
    sleep 1
    kill -INT "$capture"
    wait "$capture" 2>/dev/null || true
    capture=
    endpoint_host=${QM_ROAD_ENDPOINT%:*}
    endpoint_port=${QM_ROAD_ENDPOINT##*:}
    wireguard="udp and host $endpoint_host and port $endpoint_port"
    # Link-level chatter of IPv6 (neighbour discovery, multicast listeners) and ARP are not traffic.
    # Multicast listener reports come behind a hop-by-hop header, where "icmp6" does not look.
    icmp6_any="(icmp6 or (ip6[6] == 0 and ip6[40] == 58))"
    chatter="arp or ($icmp6_any and (src net fe80::/10 or dst net ff02::/16 or ip6[40] >= 133))"
    tunnelled=$(tcpdump -r "$scratch/outer.pcap" -n "$wireguard" 2>/dev/null | wc -l)
    leaked=$(tcpdump -r "$scratch/outer.pcap" -n "not ($wireguard) and not ($chatter)" 2>/dev/null)
    [ "$tunnelled" -gt 0 ] || fail "the capture saw no WireGuard traffic at all"
    [ -z "$leaked" ] || fail "traffic left the client outside the tunnel:"$'\n'"$leaked"
    echo "capture: $tunnelled WireGuard packets, nothing else"

    # Connecting again while on replaces the tunnel under the same block: nothing in the clear.
    tcpdump -i "$QM_ROAD_OUTER" -n -U -w "$scratch/again.pcap" 2>"$scratch/tcpdump.err" &
    capture=$!
    wait_for 5 grep -q listening "$scratch/tcpdump.err" || true
    # Pings every 2 ms, answered or not, so that even a short gap would show.
    ping -n -q -i 0.002 "$QM_ROAD_OUTSIDE" >/dev/null 2>&1 &
    pinging=$!
    [ "$("$road_client" "$QM_ROAD_URL" connect)" = up ] || fail "connecting again did not say up"
    kill "$pinging"
    wait "$pinging" 2>/dev/null || true
    kill -INT "$capture"
    wait "$capture" 2>/dev/null || true
    capture=
    leaked=$(tcpdump -r "$scratch/again.pcap" -n "not ($wireguard) and not ($chatter)" 2>/dev/null)
    [ -z "$leaked" ] || fail "traffic left in the clear while the tunnel was replaced:"$'\n'"$leaked"
fi

[ "$("$road_client" "$QM_ROAD_URL" disconnect)" = down ] || fail "disconnect did not say down"
! ip link show Quillmere >/dev/null 2>&1 || fail "the Quillmere interface is still there"
[ ! -e "$configuration" ] || fail "the configuration file is still there"
[ ! -e "$configuration.new" ] || fail "a configuration file is still there"
! ip rule | grep -q 51820 || fail "routing rules of the tunnel are left"$'\n'"$(ip rule)"
[ -z "$(nft list tables)" ] || fail "firewall tables are left: $(nft list tables)"
[ -z "$(ls -A /run/quillmere)" ] || fail "the helper left files: $(ls -A /run/quillmere)"
route=$(ip route get "$QM_ROAD_OUTSIDE")
[[ "$route" == *"dev $QM_ROAD_OUTER"* ]] || fail "the outside is routed elsewhere: $route"
answers "$QM_ROAD_OUTSIDE" || fail "the outside host is not reachable after disconnecting"
grep -q "resolvconf -d" "$QM_ROAD_RESOLVER" || fail "the tunnel's name server was not taken back"
logs_hold_nothing "$client_log"
echo "the road is whole${wrong:+ (and closed to a wrong key)}"
