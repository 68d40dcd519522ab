# Sourced, after road_session.sh, by the tests on the client side of with-road --server that need
# a second tunnel server of the road's exit: its own namespace with its own link to the server's,
# its own WireGuard key and interface, its own resolver on 10.66.4.1, and the service listing it
# before the first, with the same id. The first one's exchange moves to 198.51.100.1
# (exchange_through_tunnel), so that a client on the second reaches it through its tunnel.
#   second_server_start PROGRAM  starts it (PROGRAM is quillmere-server) and the server again with
#                                the new list; returns once the second answers its health
#   second_server_stop           kills its process alone: the service lists it down, while its
#                                WireGuard (wireguard-go, on its own) and its resolver still answer
#   second_server_kill           kills it for good: its process, its interface and resolver, and
#                                its link taken down, as a machine that is gone
#   on_second_with_standby       the program left on (keep_on), its place on the second, and a
#                                standby for its key (set in key) taken on the first
#   second_server_killed_under_pings SECONDS
#                                kills it for good under pings every SECONDS (pings_start), and
#                                returns once the tunnel answers through the first, gap set to the
#                                pings' longest gap (pings_stop)
#   endpoint                     the client's tunnel's endpoint now
#   second_endpoint              its WireGuard endpoint, 203.0.113.2:51820
#   first_endpoint               the first one's, 192.0.2.1:51820
second_ns=qm-road-f-$$
second_interface=qmfo$$
second_endpoint=203.0.113.2:51820
first_endpoint=192.0.2.1:51820
second_pid=
second_resolver=

second_server_leave() {
    [ -z "$second_pid" ] || kill -KILL "$second_pid" 2>/dev/null || true
    [ -z "$second_resolver" ] || kill "$second_resolver" 2>/dev/null || true
    # A wireguard-go interface goes before its namespace, or its process outlives it.
    ip -n "$second_ns" link del "$second_interface" 2>/dev/null || true
    rm -f "/run/wireguard/$second_interface.sock"
    local left
    left=$(ip netns pids "$second_ns" 2>/dev/null || true)
    [ -z "$left" ] || kill $left 2>/dev/null || true
    ip netns del "$second_ns" 2>/dev/null || true
}

second_server_start() {
    local program=$1 folder=$scratch/second-server server_ns=$QM_ROAD_NETNS_SERVER
    mkdir -p "$folder"
    at_exit second_server_leave
    ip netns add "$second_ns"
    ip link add qm-second netns "$server_ns" type veth peer name qm-out netns "$second_ns"
    ip -n "$second_ns" link set lo up
    ip -n "$second_ns" link set qm-out up
    ip -n "$server_ns" link set qm-second up
    ip -n "$server_ns" addr add 203.0.113.1/24 dev qm-second
    ip -n "$second_ns" addr add 203.0.113.2/24 dev qm-out
    ip -n "$second_ns" addr add 198.51.100.2/32 dev lo
    ip -n "$second_ns" route add default via 203.0.113.1
    ip -n "$server_ns" route add 198.51.100.2/32 via 203.0.113.2
    # The server's namespace routes between the client and the second, as the internet would.
    ip netns exec "$server_ns" sysctl -qw net.ipv4.ip_forward=1

    # Its certificate from the road's authority, for the address its exchange answers on.
    printf 'subjectAltName=IP:198.51.100.2\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' \
        >"$folder/second.ext"
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$folder/second.key" -out "$folder/second.csr" -subj "/CN=second" 2>/dev/null
    openssl x509 -req -in "$folder/second.csr" -CA "$QM_SERVICE_DIR/authority.pem" \
        -CAkey "$QM_SERVICE_DIR/authority.key" -CAcreateserial -days 1 -extfile "$folder/second.ext" \
        -out "$folder/second.pem" 2>/dev/null
    chmod 600 "$folder/second.key"
    "$program" --role exit keys "$folder/keys" >/dev/null
    local service_key
    service_key=$(sed -n '3s/^ *//p' "$QM_SERVICE_DIR/keys.txt")
    cat >"$folder/exit.toml" <<END
[exit]
id = "road"
listen = "198.51.100.2:8444"
certificate = "$folder/second.pem"
key = "$folder/second.key"
service_public_key = "$service_key"
wireguard_key = "$folder/keys/wireguard.key"
wireguard_port = 51820
interface = "$second_interface"
outside = "qm-out"
state = "$folder/state"
reachable = ["198.51.100.0/24"]
END
    ip netns exec "$second_ns" "$program" --config "$folder/exit.toml" >>"$folder/exit.log" 2>&1 &
    second_pid=$!
    pids+=("$second_pid")
    second_health() {
        ip netns exec "$server_ns" curl -s --max-time 2 --cacert "$QM_SERVICE_DIR/authority.pem" \
            https://198.51.100.2:8444/health | grep -q '"state":"up"'
    }
    wait_for 30 second_health || fail "the second tunnel server did not come up: $(cat "$folder/exit.log")"
    sed -e "s#^directory: .*#directory: \"$folder\"#" -e "s#^\( *\)directory: .*#\1directory: \"$folder\"#" \
        -e "s#^\( *\)pidfile: .*#\1pidfile: \"$folder/unbound.pid\"#" "$QM_SERVICE_DIR/unbound.conf" \
        >"$folder/unbound.conf"
    ip netns exec "$second_ns" /usr/sbin/unbound -c "$folder/unbound.conf" >"$folder/unbound.log" 2>&1 &
    second_resolver=$!
    pids+=("$second_resolver")

    # The service lists the second first (a tie goes to the first listed); the server is started
    # again to read it.
    exchange_through_tunnel
    python3 - "$QM_SERVICE_DIR/server.toml" <<'END'
import sys
path = sys.argv[1]
text = open(path).read()
second = ('[[service.exit]]\nid = "road"\nname = "Road"\nendpoint = "203.0.113.2:51820"\n'
          'peers = "https://198.51.100.2:8444/v1/peers"\n\n')
text = text.replace('[[service.exit]]\n', second + '[[service.exit]]\n', 1)
open(path, 'w').write(text)
END
    "$QM_ROAD_CONTROL" stop
    "$QM_ROAD_CONTROL" start
    # The service's polls see both (one every 10 s).
    sleep 11
}

second_server_stop() {
    kill -KILL "$second_pid" 2>/dev/null || true
    wait "$second_pid" 2>/dev/null || true
}

second_server_kill() {
    second_server_stop
    kill "$second_resolver" 2>/dev/null || true
    ip -n "$second_ns" link del "$second_interface"
    ip -n "$second_ns" link set qm-out down
}

second_server_killed_under_pings() {
    pings_start "$1"
    sleep 2
    second_server_kill
    moved() { [ "$(endpoint)" = "$first_endpoint" ] && answers 10.66.4.1; }
    wait_for 90 moved || fail "the tunnel did not move to the other tunnel server"
    sleep 5
    pings_stop
}

endpoint() { wg show Quillmere endpoints 2>/dev/null | cut -f2; }

on_second_with_standby() {
    keep_on
    [ "$(endpoint)" = "$second_endpoint" ] || fail "the first place is not on the second tunnel server: $(endpoint)"
    wait_for 20 answers 10.66.4.1 || fail "nothing went through the tunnel"
    key=$(wg show Quillmere public-key)
    # While it carries, the program holds a standby place for the same key on the other server.
    holds_standby() { "$QM_ROAD_CONTROL" wg show "$QM_ROAD_INTERFACE" peers | grep -qxF "$key"; }
    wait_for 60 holds_standby || fail "no standby place was taken on the other tunnel server"
}
