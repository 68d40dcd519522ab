#!/usr/bin/env bash
# What a client of the real quillmere-server reaches through its tunnel (with-road --server): the
# outside host, and nothing else of the server's host or its networks: not a host service on
# 0.0.0.0 (at the tunnel's or the host's own address), not one on the management address, not a
# host of the management network, not the cloud's 169.254.169.254, not a private-range host of the
# outside network. And an outside neighbour that routes 10.66.0.0/16 and the management network
# via the server reaches neither a client nor the management host. Stopping turns forwarding back
# off, unless another firewall table forwards by then. Each refused door is first
# shown open to someone who may use it, so that a refusal means the exit's rules and nothing else.
#   with-road --server QUILLMERE_SERVER confinement_test.sh ROAD_CLIENT
set -eEuo pipefail
road_client=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/road_session.sh"
trap 'echo "FAILED at line $LINENO" >&2' ERR
on_fail() {
    echo "--- the exit's table"
    ip netns exec "$QM_ROAD_NETNS_SERVER" nft list table inet quillmere_exit || true
    echo "--- server log"
    cat "$QM_SERVICE_DIR/server.log" || true
}
[ -n "$QM_ROAD_NETNS_OUTSIDE" ] || fail "run this under with-road --server"
server=$QM_ROAD_NETNS_SERVER
outside=$QM_ROAD_NETNS_OUTSIDE
manage=$QM_ROAD_NETNS_MANAGE

# within NAMESPACE|here COMMAND...: the command in that namespace, or in the client's own.
within() {
    local namespace=$1
    shift
    if [ "$namespace" = here ]; then "$@"; else ip netns exec "$namespace" "$@"; fi
}
# listen NAMESPACE|here ADDRESS:PORT...: our hello listeners there, stopped when the test ends.
listen() {
    local namespace=$1
    shift
    if [ "$namespace" = here ]; then
        python3 "$here/hello_listener.py" "$@" &
    else
        ip netns exec "$namespace" python3 "$here/hello_listener.py" "$@" &
    fi
    pids+=($!)
    local place
    for place in "$@"; do
        wait_for 10 says_hello "$namespace" "$place" || fail "no listener came up at $place"
    done
}
# says_hello NAMESPACE|here ADDRESS:PORT: whether a connection from there is answered in 3 s.
says_hello() {
    [ "$(within "$1" timeout 3 bash -c "exec 3<>/dev/tcp/${2%:*}/${2##*:} && head -c 5 <&3" 2>/dev/null)" = hello ]
}

# The host's services: one on every address, one on the management address only.
listen "$server" 0.0.0.0:7000 172.16.9.1:7001
listen "$manage" 172.16.9.2:7002
listen "$outside" 198.51.100.7:7003 192.168.77.5:7003 169.254.169.254:80
# Open to those who may use them: the host itself, and the hosts of each network.
for door in 10.66.4.1:7000 198.51.100.1:7000 172.16.9.1:7001 172.16.9.2:7002 \
    169.254.169.254:80 192.168.77.5:7003 198.51.100.7:7003; do
    says_hello "$server" "$door" || fail "the server itself is not answered at $door"
done

[ "$("$road_client" "$QM_ROAD_URL" connect)" = up ] || fail "connect did not say up"
for _ in 1 2 3 4 5; do answers 10.66.4.1 && break; done
address=$(ip -4 -o address show Quillmere | awk '{print $4}')
address=${address%/*}
[[ "$address" == 10.66.* ]] || fail "the tunnel's address is $address"

# The client: the outside host, and none of the others.
wait_for 10 says_hello here 198.51.100.7:7003 || fail "the client does not reach the outside host"
for door in 10.66.4.1:7000 198.51.100.1:7000 172.16.9.1:7001 172.16.9.2:7002 \
    169.254.169.254:80 192.168.77.5:7003; do
    ! says_hello here "$door" || fail "through the tunnel the client reached $door"
done
! answers 172.16.9.1 || fail "the client's ping reached the host's management address"
! answers 198.51.100.1 || fail "the client's ping reached the host's own address"
answers 10.66.4.1 || fail "the client's ping no longer reaches the tunnel's server"
echo "through the tunnel: the outside host, and nothing of the host or its networks"

# The outside neighbour routes the tunnel's network and the management network via the server.
listen here "$address:7004"
says_hello "$server" "$address:7004" || fail "the server itself does not reach the client's listener"
ip -n "$outside" route add 10.66.0.0/16 via 198.51.100.254
ip -n "$outside" route add 172.16.9.0/24 via 198.51.100.254
! says_hello "$outside" "$address:7004" || fail "an outside neighbour reached a client inside the tunnel"
! says_hello "$outside" 172.16.9.2:7002 || fail "an outside neighbour reached the management host"
echo "an outside neighbour that routes via the server reaches neither a client nor the management network"

[ "$("$road_client" "$QM_ROAD_URL" disconnect)" = down ] || fail "disconnect did not say down"

# Stopping puts forwarding back as the exit found it (off, in this fresh namespace); but when
# another table forwards by then (a container engine started meanwhile), it stays on.
forwarding() { ip netns exec "$server" cat /proc/sys/net/ipv4/ip_forward; }
"$QM_ROAD_CONTROL" stop
[ "$(forwarding)" = 0 ] || fail "the stopped exit left forwarding on"
"$QM_ROAD_CONTROL" start
[ "$(forwarding)" = 1 ] || fail "the exit did not turn forwarding on"
ip netns exec "$server" nft -f - <<'RULES'
table ip qm_test_engine {
    chain forward {
        type filter hook forward priority 10; policy accept;
    }
}
RULES
"$QM_ROAD_CONTROL" stop
[ "$(forwarding)" = 1 ] || fail "the stopped exit turned forwarding off under another table that forwards"
grep -q "forwarding stays on" "$QM_SERVICE_DIR/server.log" || fail "the exit did not say why forwarding stays on"
logs_hold_nothing "$QM_SERVICE_DIR/server.log" "$QM_SERVICE_DIR/unbound.log" "$client_log"
echo "stopping turns forwarding off, and leaves it on for another table that forwards"
