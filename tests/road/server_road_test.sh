#!/usr/bin/env bash
# The whole road on the real quillmere-server (with-road --server): the real Client brings up the
# real tunnel through it; the check tells the tunnel from the outside; both ends hold the same
# preshared key; a restart of the server (stopped, and once killed) keeps the client's place;
# two clients at once do not reach each other; walking away removes the peer; the tunnel's resolver answers; SIGHUP reloads the certificate; bad requests are refused with their sentences;
# each role's metrics count what happened and name no one.
#   with-road --server QUILLMERE_SERVER server_road_test.sh ROAD_CLIENT
set -eEuo pipefail
road_client=$1
source "$(cd "$(dirname "$0")" && pwd)/road_session.sh"
trap 'echo "FAILED at line $LINENO" >&2' ERR
on_fail() {
    echo "--- server log"
    cat "$QM_SERVICE_DIR/server.log" || true
}
through() {
    local ok=0
    for _ in 1 2 3 4 5; do answers "$1" && ok=1 && break; done
    [ "$ok" = 1 ]
}
service() { curl -s --cacert "$QM_SERVICE_DIR/authority.pem" "$@"; }
tunnel_seen() { service "$QM_ROAD_URL/v1/vpn/check" | node -e '
    let text = ""; process.stdin.on("data", (d) => (text += d));
    process.stdin.on("end", () => console.log(JSON.parse(text).tunnel));'; }
server_psk() { "$QM_ROAD_CONTROL" wg show "$QM_ROAD_INTERFACE" preshared-keys | cut -f2; }
client_psk() { wg show Quillmere preshared-keys | cut -f2; }
connect() { [ "$("$road_client" "$QM_ROAD_URL" connect)" = up ] || fail "connect did not say up"; }
disconnect() { [ "$("$road_client" "$QM_ROAD_URL" disconnect)" = down ] || fail "disconnect did not say down"; }

[ "$(tunnel_seen)" = false ] || fail "the check saw a tunnel before connecting"

connect
through 10.66.4.1 || fail "no answer through the tunnel from the server's 10.66.4.1"
answers "$QM_ROAD_OUTSIDE" 2 || fail "the outside host did not answer through the tunnel"
[ "$(wg show Quillmere latest-handshakes | cut -f2)" != 0 ] || fail "no handshake"
psk=$(client_psk)
[ -n "$psk" ] && [ "$psk" != "(none)" ] || fail "the client holds no preshared key"
[ "$(server_psk)" = "$psk" ] || fail "the server holds another preshared key than the client"
[ "$(tunnel_seen)" = true ] || fail "the check did not see the tunnel while connected"
# The service is on the exit's machine, so the client asks the check from its tunnel address; the
# check still tells it what the outside host sees: the exit's egress.
seen_port=$((20000 + $$ % 20000))
ip netns exec "$QM_ROAD_NETNS_OUTSIDE" python3 -c '
import socket, sys
listener = socket.create_server((sys.argv[1], int(sys.argv[2])))
listener.settimeout(10)
print(listener.accept()[1][0], flush=True)' "$QM_ROAD_OUTSIDE" "$seen_port" >"$scratch/outside-saw" &
pids+=($!)
wait_for 5 bash -c "exec 3<>/dev/tcp/$QM_ROAD_OUTSIDE/$seen_port" 2>/dev/null || fail "the outside host's listener was not reached"
wait_for_file "$scratch/outside-saw" 5 || fail "the outside host saw no one"
checked=$(service "$QM_ROAD_URL/v1/vpn/check" | node -e '
    let text = ""; process.stdin.on("data", (d) => (text += d));
    process.stdin.on("end", () => console.log(JSON.parse(text).address));')
[ "$checked" = "$(cat "$scratch/outside-saw")" ] ||
    fail "through the tunnel the check says $checked while the outside host saw $(cat "$scratch/outside-saw")"
echo "the check says $checked, as the outside host saw the tunnel's client"
# A name asked of the tunnel's resolver on 10.66.4.1, through the tunnel.
named=$(resolve 10.66.4.1 road.quillmere.test)
[ "$named" = "$QM_ROAD_OUTSIDE" ] || fail "the tunnel's resolver answered \"$named\""
# The program's watch asks that resolver as a user's program may, and hears it; with the client's
# peer gone from the server (as after a sweep), it hears nothing. A restart below puts it back.
[ "$("$road_client" "$QM_ROAD_URL" carries)" = carries ] || fail "the watch heard nothing through the tunnel"
"$QM_ROAD_CONTROL" wg set "$QM_ROAD_INTERFACE" peer "$(wg show Quillmere public-key)" remove
[ "$("$road_client" "$QM_ROAD_URL" carries)" = "carries nothing" ] ||
    fail "the watch heard an answer with the client's peer gone from the server"
echo "the watch hears the tunnel carry, and hears nothing once its peer is gone"
address=$(ip -4 -o address show Quillmere | awk '{print $4}')
[[ "$address" == 10.66.* ]] || fail "the tunnel's address is $address"
echo "connected as $address, preshared key equal on both ends"

# Isolation: a second client connected at the same time gets through to the server and the
# outside, but neither client reaches the other inside the tunnel.
[ "$(second "$road_client" "$QM_ROAD_URL" connect)" = up ] || fail "the second client did not connect"
second_address=$(ip -n "$QM_ROAD_CLIENT2" -4 -o address show Quillmere | awk '{print $4}')
[[ "$second_address" == 10.66.* ]] && [ "$second_address" != "$address" ] ||
    fail "the second client's tunnel address is $second_address beside $address"
second_through 10.66.4.1 || fail "the second client got nothing through"
second_through "$QM_ROAD_OUTSIDE" || fail "the second client does not reach outside"
! answers "${second_address%/*}" 3 || fail "one client reached another inside the tunnel"
! second ping -n -q -c 2 -W 1 "${address%/*}" >/dev/null 2>&1 ||
    fail "the second client reached the first inside the tunnel"
[ "$(second "$road_client" "$QM_ROAD_URL" walk-away)" = down ] || fail "the second client did not walk away"
echo "two clients at once, apart from each other"
disconnect
[ "$(tunnel_seen)" = false ] || fail "the check saw a tunnel after disconnecting"

# Restart keeps places: stopped, then killed; each time the next connect reuses the place (the
# same preshared key, so no new exchange) and gets through.
for how in stop kill; do
    "$QM_ROAD_CONTROL" "$how"
    "$QM_ROAD_CONTROL" start
    [ "$(server_psk)" = "$psk" ] || fail "after $how the server did not put the peer back with its key"
    connect
    [ "$(client_psk)" = "$psk" ] || fail "after $how the client made a new place"
    through 10.66.4.1 || fail "after $how nothing went through the tunnel"
    disconnect
    echo "the place survived a server $how"
done

# Walking away releases the place: the server drops the peer.
[ "$("$road_client" "$QM_ROAD_URL" walk-away)" = down ] || fail "walk-away did not say down"
peers=$("$QM_ROAD_CONTROL" wg show "$QM_ROAD_INTERFACE" peers)
[ -z "$peers" ] || fail "the peer is still on the server after walking away"

# Bad requests against the running program, each refused with its sentence.
peers_url=https://192.0.2.1:8444/v1/peers
refused() {  # STATUS SENTENCE CURL-ARGUMENTS...
    local status=$1 sentence=$2
    shift 2
    local got
    got=$(service -o "$scratch/answer" -w "%{http_code}" "$@" || true)
    [ "$got" = "$status" ] || fail "wanted $status for $*, got $got: $(cat "$scratch/answer")"
    grep -qF "\"error\":\"$sentence\"" "$scratch/answer" ||
        fail "wanted \"$sentence\" for $*, got $(cat "$scratch/answer")"
}
head -c 70000 /dev/zero | tr '\0' ' ' >"$scratch/large"
printf '{"a":%s1%s}' "$(printf '[%.0s' $(seq 40))" "$(printf ']%.0s' $(seq 40))" >"$scratch/deep"
refused 413 "the request is too large" -X POST --data-binary "@$scratch/large" "$peers_url"
refused 400 "the request is nested too deeply" -X POST --data-binary "@$scratch/deep" "$peers_url"
refused 400 "the request is not JSON" -X POST --data-binary '{"grant":' "$peers_url"
refused 400 "the request's kem must be text" -X POST --data-binary '{"grant":"x","kem":5}' "$peers_url"
refused 403 "this grant is not genuine" -X POST --data-binary "{\"grant\":\"x.y\",\"kem\":\"\"}" "$peers_url"
refused 401 "sign in with your account key first" -X POST --data-binary '{"key":"x"}' \
    "$QM_ROAD_URL/v1/vpn/grant"
refused 400 "the key must be a WireGuard public key of 44 characters" -X POST \
    -H "Authorization: Bearer $QM_ROAD_ACCOUNT" --data-binary '{"key":"x"}' "$QM_ROAD_URL/v1/vpn/grant"
refused 401 "this account key is not known here" -X POST -H "Authorization: Bearer $(printf 'b%.0s' $(seq 64))" \
    --data-binary '{"key":"x"}' "$QM_ROAD_URL/v1/vpn/grant"
# A client that sends half a request and waits ties up nothing: the others are still answered.
for _ in 1 2 3; do
    (exec 3<>/dev/tcp/192.0.2.1/8444 && sleep 5) &
done
[ "$(service -o /dev/null -w '%{http_code}' https://192.0.2.1:8444/health)" = 200 ] ||
    fail "the server did not answer while idle connections waited"
wait
# SIGHUP reads the certificate again: another one in the files is served at once, and the first
# one again after the next SIGHUP.
reloaded() {  # WANTED-CURL-STATUS
    local status=0
    for _ in $(seq 50); do
        status=0
        service -o /dev/null "$QM_ROAD_URL/v1/vpn/exits" || status=$?
        [ "$status" = "$1" ] && return 0
        sleep 0.1
    done
    fail "after SIGHUP curl said $status, not $1"
}
cd "$QM_SERVICE_DIR"
cp trusted.pem kept.pem && cp trusted.key kept.key
cp other-host.pem trusted.pem && cp other-host.key trusted.key
"$QM_ROAD_CONTROL" hup
reloaded 60  # the certificate is for another name
cp kept.pem trusted.pem && cp kept.key trusted.key
"$QM_ROAD_CONTROL" hup
reloaded 0
cd - >/dev/null

# The operator's counts, each role's on its loopback port: since the last restart, a place made
# afresh (a grant, an exchange) and released, and the refusals above, each by its reason; and
# nothing of anyone's.
connect
client_key=$(wg show Quillmere public-key)
fresh_psk=$(client_psk)
disconnect
[ "$("$road_client" "$QM_ROAD_URL" walk-away)" = down ] || fail "the last walk-away did not say down"
for role in service exit; do "$QM_ROAD_CONTROL" metrics "$role" >"$scratch/$role-metrics.txt"; done
counted() {  # ROLE SERIES WANTED: the sample's value, a number or ">=N"
    local got
    got=$(sed -n "s/^$2 //p" "$scratch/$1-metrics.txt")
    case $3 in
        ">="*) [ -n "$got" ] && [ "$got" -ge "${3#>=}" ] ;;
        *) [ "$got" = "$3" ] ;;
    esac || fail "the $1's metrics say \"$2 ${got:-(nothing)}\", not $3: $(cat "$scratch/$1-metrics.txt")"
}
counted service quillmere_service_grants_total ">=1"
counted service 'quillmere_service_grant_refusals_total{reason="no_account"}' 1
counted service 'quillmere_service_grant_refusals_total{reason="unknown_account"}' 1
counted service 'quillmere_service_grant_refusals_total{reason="bad_request"}' 1
counted service quillmere_service_tunnel_servers_up 1
counted exit quillmere_exit_exchanges_total ">=1"
counted exit quillmere_exit_releases_total ">=1"
counted exit 'quillmere_exit_exchange_refusals_total{reason="not_genuine"}' 1
counted exit 'quillmere_exit_exchange_refusals_total{reason="bad_request"}' 3
counted exit quillmere_exit_peers 0
echo "the metrics counted the grants, exchanges, releases and refusals, and nothing of anyone's"

log_secrets+=("$QM_ROAD_ACCOUNT" "$psk" "$fresh_psk" "$client_key")
logs_hold_nothing "$QM_SERVICE_DIR/server.log" "$QM_SERVICE_DIR/unbound.log" "$client_log" \
    "$scratch/service-metrics.txt" "$scratch/exit-metrics.txt"
echo "the road through quillmere-server is whole"
