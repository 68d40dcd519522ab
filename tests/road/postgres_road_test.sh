#!/usr/bin/env bash
# Two service instances on one PostgreSQL 15 database and two exits, each its own tunnel server
# (as root): a real PostgreSQL started here as "nobody" in the scratch folder, on a Unix socket
# there only; the two services in a network namespace that routes between three others: one for
# each tunnel server, and the client's. Shows that the two instances start together on an empty
# database (one makes the tables, under the lock), that the daily limit holds across both, that
# the real client connects through each exit in turn (its traffic leaves by that exit's tunnel
# server), that an exit whose tunnel server is killed is listed down within 30 s and up again once
# it is back, that a stopped database makes grants 503 while exits and the check are still served,
# and that grants come back with the database, without a restart of ours.
#   postgres_road_test.sh QUILLMERE_SERVER ROAD_CLIENT
set -eEuo pipefail
program=$1
road_client=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/test_session.sh"
. "$here/server_pool.sh"
road_client=$(client_logged "$road_client")
[ "$(id -u)" -eq 0 ] || { echo "this test needs root (namespaces, and PostgreSQL run as nobody)" >&2; exit 77; }
trap 'fail "line $LINENO"' ERR
pool_postgres || exit $?
for database in shared again older; do sql postgres "CREATE DATABASE $database"; done

# The services in the middle namespace, which routes between the two tunnel servers' and the
# client's, each on a link of its own:
#   one: 192.0.2.2 (the middle 192.0.2.1)   two: 198.51.100.2 (198.51.100.1)
#   client: 203.0.113.2 (203.0.113.1)
# The client finds the services at 198.18.0.1, an address of the middle's own off every link:
# a tunnel never carries what goes to the client's own subnet.
namespace=qm-pg-$$
declare -A space=([one]=qm-pg1-$$ [two]=qm-pg2-$$ [client]=qm-pgc-$$)
declare -A address=([one]=192.0.2 [two]=198.51.100 [client]=203.0.113)
# Our processes in them stopped first (a tunnel server takes its interface down), then any
# WireGuard left by one that was killed or by the client, then the namespaces. (The interfaces'
# names differ although their namespaces do: wireguard-go's sockets are all in /run/wireguard.)
leave_namespaces() {
    local pid side
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    ip -n "${space[client]}" link del Quillmere 2>/dev/null || true
    for side in one two client; do
        ip -n "${space[$side]}" link del "qm$side$$" 2>/dev/null || true
        pid=$(ip netns pids "${space[$side]}" 2>/dev/null || true)
        [ -z "$pid" ] || kill $pid 2>/dev/null || true
        ip netns del "${space[$side]}" 2>/dev/null || true
    done
    ip netns del "$namespace"
}
ip netns add "$namespace"
at_exit leave_namespaces
ip -n "$namespace" link set lo up
ip -n "$namespace" addr add 198.18.0.1/32 dev lo
ip netns exec "$namespace" sysctl -q -w net.ipv4.ip_forward=1
for side in one two client; do
    ip netns add "${space[$side]}"
    ip link add "qm-$side" netns "$namespace" type veth peer name qm-out netns "${space[$side]}"
    ip -n "$namespace" addr add "${address[$side]}.1/24" dev "qm-$side"
    ip -n "$namespace" link set "qm-$side" up
    ip -n "${space[$side]}" link set lo up
    ip -n "${space[$side]}" addr add "${address[$side]}.2/24" dev qm-out
    ip -n "${space[$side]}" link set qm-out up
    ip -n "${space[$side]}" route add default via "${address[$side]}.1"
done
inside() { ip netns exec "$namespace" "$@"; }
# In the background, as one of ours: ip execs the program, so the pid kept is the program's.
start_in() {  # NAMESPACE LOG PROGRAM ARGUMENTS...
    local in=$1 log=$2
    shift 2
    ip netns exec "$in" "$@" >>"$log" 2>&1 &
    pids+=($!)
}
mkdir "$scratch/certs"
"$here/../servers/make-certificates" "$scratch/certs" \
    "IP:${address[one]}.2,IP:${address[two]}.2,IP:198.18.0.1" >/dev/null
chmod 600 "$scratch/certs/trusted.key"
"$program" keys "$scratch/keys" >"$scratch/keys.txt"
service_key=$(sed -n '3s/^ *//p' "$scratch/keys.txt")
pg_connection shared "$scratch/shared.conn"
pg_connection again "$scratch/again.conn"
pg_connection older "$scratch/older.conn"
for exit in one two; do
    cat >"$scratch/exit-$exit.toml" <<END
[exit]
id = "$exit"
listen = "${address[$exit]}.2:8444"
certificate = "$scratch/certs/trusted.pem"
key = "$scratch/certs/trusted.key"
service_public_key = "$service_key"
wireguard_key = "$scratch/keys/wireguard.key"
interface = "qm$exit$$"
outside = "qm-out"
state = "$scratch/exit-$exit"
# The services' address is a benchmarking one, which clients reach only when it is listed.
reachable = ["198.18.0.1/32"]
END
done
for port in 18441 18442; do
    cat >"$scratch/service-$port.toml" <<END
[service]
listen = "0.0.0.0:$port"
certificate = "$scratch/certs/trusted.pem"
key = "$scratch/certs/trusted.key"
signing_key = "$scratch/keys/signing.key"
postgresql_file = "$scratch/shared.conn"
exit_authority = "$scratch/certs/authority.pem"
END
    for exit in one two; do
        cat >>"$scratch/service-$port.toml" <<END

[[service.exit]]
id = "$exit"
endpoint = "${address[$exit]}.2:51820"
peers = "https://${address[$exit]}.2:8444/v1/peers"
egress = ["${address[$exit]}.2"]
END
    done
done
declare -A tunnel_server
start_tunnel_server() {  # EXIT: started, and answering its health
    start_in "${space[$1]}" "$scratch/exit-$1.log" "$program" --config "$scratch/exit-$1.toml"
    tunnel_server[$1]=$!
    wait_for 20 ip netns exec "${space[$1]}" curl -sf --cacert "$scratch/certs/authority.pem" \
        "https://${address[$1]}.2:8444/health" -o /dev/null || fail "the tunnel server of $1 did not come up"
}
for exit in one two; do start_tunnel_server "$exit"; done

# Both services at the same moment, on the empty database.
for port in 18441 18442; do
    start_in "$namespace" "$scratch/service-$port.log" "$program" --config "$scratch/service-$port.toml"
done
service_pids=("${pids[@]: -2}")
ask() {  # PORT PATH [CURL ARGUMENTS...]: the status, the body in $scratch/answer
    local port=$1 path=$2
    shift 2
    inside curl -s -m 10 --cacert "$scratch/certs/authority.pem" -o "$scratch/answer" -w '%{http_code}' "$@" \
        "https://127.0.0.1:$port$path" || true
}
state() {  # PORT EXIT: its state on that service's list of exits
    ask "$1" /v1/vpn/exits >/dev/null
    grep -so "\"id\":\"$2\",[^}]*\"state\":\"[a-z]*\"" "$scratch/answer" | sed 's/.*"state":"//; s/"$//' || true
}
up() { [ "$(state "$1" one)" = up ] && [ "$(state "$1" two)" = up ]; }
for port in 18441 18442; do wait_for 20 up "$port" || fail "the service on $port did not list both exits up"; done
! grep -h "quillmere-server:\|grants wait" "$scratch"/service-*.log || fail "a service did not take its database at start"
[ "$(sql shared 'SELECT count(*), max(version) FROM quillmere_schema')" = "1|2" ] ||
    fail "the schema was not made once: $(sql shared 'SELECT * FROM quillmere_schema')"
# Four account verbs at once on another empty database, while a session of ours holds the
# schema lock (the service's own key): none makes a table before the lock is let go, then each
# connects, finds the tables made or makes them, and they are made once.
for i in 1 2 3 4; do
    sed "s/shared.conn/again.conn/" "$scratch/service-18441.toml" >"$scratch/again-$i.toml"
done
# The session holds the lock until the test closes its input.
mkfifo "$scratch/lock"
PGPASSFILE=$scratch/pgpass psql -X -q -v ON_ERROR_STOP=1 "host=$scratch/pg/run user=quillmere dbname=again" \
    <"$scratch/lock" >/dev/null &
holder=$!
pids+=("$holder")
exec 7>"$scratch/lock"
echo 'SELECT pg_advisory_lock(7166104928311553);' >&7
advisory() { sql again "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND granted = $1"; }
held() { [ "$(advisory true)" = 1 ]; }
wait_for 10 held || fail "the test's session did not take the lock"
verbs=()
for i in 1 2 3 4; do
    "$program" --config "$scratch/again-$i.toml" account list >"$scratch/again-$i.log" 2>&1 7>&- &
    verbs+=($!)
done
all_waiting() { [ "$(advisory false)" = 4 ]; }
wait_for 20 all_waiting || fail "the account verbs did not wait for the schema lock: $(cat "$scratch"/again-*.log)"
[ "$(sql again "SELECT count(*) FROM pg_tables WHERE tablename = 'quillmere_schema'")" = 0 ] ||
    fail "the schema was made while another session held the lock"
exec 7>&-
wait "$holder"
for pid in "${verbs[@]}"; do wait "$pid" || fail "an account verb failed on an empty database: $(cat "$scratch"/again-*.log)"; done
[ "$(sql again 'SELECT count(*), max(version) FROM quillmere_schema')" = "1|2" ] ||
    fail "four verbs at once made the schema more than once"
echo "two services at once on an empty database, four verbs behind a held lock: the tables made once"

# Accounts through the verbs, on the shared database.
account() { "$program" --config "$scratch/service-18441.toml" account "$@"; }
first=$(account add | tail -n 1)
second=$(account add | tail -n 1)
[[ "$first" =~ ^[0-9a-f]{64}$ ]] || fail "account add printed \"$first\""
[ "$(account list | wc -l)" = 3 ] || fail "account list: $(account list)"  # a head line, two accounts
# Stored as the SHA-256 of the key, and as nothing else.
[ "$(sql shared "SELECT count(*) FROM accounts WHERE hash = sha256('$first'::bytea)")" = 1 ] ||
    fail "the account is not found by its key's SHA-256"
[ "$(sql shared "SELECT count(*) FROM accounts WHERE octet_length(hash) <> 32")" = 0 ] ||
    fail "an account is stored as something else than a SHA-256"

client_key=$(wg genkey | wg pubkey)
grant() {  # PORT ACCOUNT
    ask "$1" /v1/vpn/grant -X POST -H "Authorization: Bearer $2" --data-binary "{\"key\":\"$client_key\"}"
}
# The daily limit (20) holds across both: 30 grants asked of the two at once (15 each), 20 made
# and 10 refused, then the 21st refused on either.
asked=()
for i in $(seq 15); do
    for port in 18441 18442; do
        grant "$port" "$first" >"$scratch/grant-$port-$i" &
        asked+=($!)
    done
done
wait "${asked[@]}"
granted=$(grep -lx 200 "$scratch"/grant-* | wc -l)
refused=$(grep -lx 429 "$scratch"/grant-* | wc -l)
[ "$granted" = 20 ] && [ "$refused" = 10 ] ||
    fail "of 30 grants asked of both at once, $granted were made and $refused refused: $(cat "$scratch"/grant-*)"
[ "$(grep -lx 200 "$scratch"/grant-18441-* | wc -l)" -gt 0 ] && [ "$(grep -lx 200 "$scratch"/grant-18442-* | wc -l)" -gt 0 ] ||
    fail "one instance made all the grants"
for port in 18441 18442; do
    [ "$(grant "$port" "$first")" = 429 ] || fail "the 21st grant was not refused on $port: $(cat "$scratch/answer")"
    grep -qF '"error":"this account has had all its grants for today: try again tomorrow"' "$scratch/answer"
done
[ "$(sql shared 'SELECT sum(count) FROM grants')" = 20 ] || fail "the database counted $(sql shared 'SELECT sum(count) FROM grants')"
echo "30 grants asked of two instances at once: 20 made, 10 refused, and the 21st refused on both"
# The list says so (label, last day, last grant, grants today); an account past its last day is
# refused on both exactly as a key nobody knows.
today=$(date -u +%F)
[ "$(account list | sed -n 2p | cut -f3-)" = "$(printf -- '-\t-\t%s\t20' "$today")" ] ||
    fail "account list after the grants: $(account list)"
lapsed=$(account add --expires "$today" | tail -n 1)
sql shared "UPDATE accounts SET expires = '2020-01-01' WHERE hash = sha256('$lapsed'::bytea)"
for port in 18441 18442; do
    [ "$(grant "$port" "$lapsed")" = 401 ] && grep -qxF '{"error":"this account key is not known here"}' "$scratch/answer" ||
        fail "an expired account was answered otherwise than an unknown one on $port: $(cat "$scratch/answer")"
done
echo "the list shows the day's grants; an expired account is refused as an unknown one"

# A database an older version made (the first tables, at version 1, by raw SQL): the verbs bring
# it up to date, and its account stays, with no label or last day.
sql older "CREATE TABLE quillmere_schema (version integer NOT NULL); INSERT INTO quillmere_schema VALUES (1);
    CREATE TABLE accounts (id bigserial PRIMARY KEY, hash bytea NOT NULL UNIQUE, created timestamptz NOT NULL DEFAULT now());
    CREATE TABLE grants (account bigint NOT NULL REFERENCES accounts (id) ON DELETE CASCADE, day date NOT NULL,
        count integer NOT NULL, PRIMARY KEY (account, day));
    INSERT INTO accounts (hash) VALUES (sha256('$first'::bytea));
    INSERT INTO grants VALUES (1, '$today', 4)"
sed "s/shared.conn/older.conn/" "$scratch/service-18441.toml" >"$scratch/older.toml"
older() { "$program" --config "$scratch/older.toml" account "$@"; }
older add --label "Ana's phone" --expires 2099-12-31 >/dev/null || fail "account add failed on an older database"
listed=$(older list | cut -f1,3-)
wanted=$(printf 'id\tlabel\tlast day\tlast grant\tgrants today\n1\t-\t-\t-\t4\n2\t%s\t2099-12-31\t-\t0' "Ana's phone")
[ "$listed" = "$wanted" ] || fail "an older database's accounts after the upgrade: $listed"
[ "$(sql older 'SELECT count(*), max(version) FROM quillmere_schema')" = "1|2" ] ||
    fail "the older database was not brought to version 2: $(sql older 'SELECT * FROM quillmere_schema')"
! older add --label "$(printf 'a\033[2Jb')" 2>"$scratch/refused" || fail "a label with an escape was stored"
grep -qF "a label may hold no control or invisible formatting character" "$scratch/refused" ||
    fail "a label with an escape was refused otherwise: $(cat "$scratch/refused")"
echo "an older database brought up to date, its account kept"

# The real client, in its namespace and a mount namespace of its own for each step: the test
# authority trusted, and the same /run/wireguard and /run/quillmere every time, so that each step
# finds the tunnel the one before left; a resolvconf that writes down what it is told.
traveller=$(account add | tail -n 1)
mkdir -p /run/wireguard /run/quillmere
mkdir -m 0700 "$scratch/client" "$scratch/client/wireguard" "$scratch/client/sbin"
mkdir -m 0755 "$scratch/client/quillmere"
bundle=$(curl-config --ca)
cat "$bundle" "$scratch/certs/authority.pem" >"$scratch/client/bundle.pem"
printf '%s\n' '#!/bin/sh' 'cat >/dev/null' >"$scratch/client/sbin/resolvconf"
chmod 755 "$scratch/client/sbin/resolvconf"
in_client() {
    ip netns exec "${space[client]}" unshare -m --propagation private sh -c '
        mount --bind "$1" "$2" && mount --bind "$3/wireguard" /run/wireguard &&
        mount --bind "$3/quillmere" /run/quillmere && mount --bind "$3/sbin" /usr/local/sbin &&
        shift 3 && exec "$@"' sh "$scratch/client/bundle.pem" "$bundle" "$scratch/client" \
        env HOME="$scratch/client" XDG_DATA_HOME="$scratch/client/data" XDG_CONFIG_HOME="$scratch/client/config" \
        QM_ROAD_ACCOUNT="$traveller" "$@"
}
road() {  # PORT VERB [EXIT]: the client's step against one service, choosing the exit first
    in_client env QM_ROAD_EXIT="${3:-}" "$road_client" "https://198.18.0.1:$1" "$2"
}
seen_from_client() {  # PORT: where the service sees the client come from, and whether by a tunnel
    in_client curl -s -m 5 "https://198.18.0.1:$1/v1/vpn/check" |
        sed 's/.*"address":"\([^"]*\)".*"tunnel":\([a-z]*\).*/\1 \2/' || true
}
through() { in_client ping -n -q -c 1 -W 1 10.66.4.1 >/dev/null 2>&1; }
[ "$(seen_from_client 18441)" = "${address[client]}.2 false" ] ||
    fail "before connecting the service saw the client as $(seen_from_client 18441)"
# Each exit in turn, each through another of the two services: the client's traffic reaches the
# tunnel server's own address and leaves by that exit's, which the check knows for a tunnel.
for turn in "one 18441" "two 18442"; do
    set -- $turn
    [ "$(road "$2" connect "$1")" = up ] || fail "the client did not connect through exit $1"
    wait_for 15 through || fail "nothing went through the tunnel of exit $1"
    [ "$(seen_from_client "$2")" = "${address[$1]}.2 true" ] ||
        fail "through exit $1 the service saw the client as $(seen_from_client "$2")"
    [ "$(road "$2" disconnect)" = down ] || fail "the client did not disconnect from exit $1"
    [ "$(seen_from_client "$2")" = "${address[client]}.2 false" ] ||
        fail "after exit $1 the service still saw a tunnel: $(seen_from_client "$2")"
    echo "connected through exit $1 on the service on port $2, and disconnected"
done

# A tunnel server killed: its exit is listed down within 30 s on both services, the other stays
# up; started again, its exit is up at the next poll.
kill -KILL "${tunnel_server[one]}"
wait "${tunnel_server[one]}" 2>/dev/null || true
killed=$(date +%s)
# Within (seconds since START) LIMIT EXIT STATE: true once both services list the exit so.
within() {
    until [ "$(state 18441 "$3")" = "$4" ] && [ "$(state 18442 "$3")" = "$4" ]; do
        [ $(($(date +%s) - $1)) -lt "$2" ] || return 1
        sleep 0.5
    done
}
within "$killed" 35 one down || fail "35 s after its tunnel server was killed exit one was still listed $(state 18441 one)"
echo "exit one listed down $(($(date +%s) - killed)) s after its tunnel server was killed"
for port in 18441 18442; do [ "$(state "$port" two)" = up ] || fail "exit two is $(state "$port" two) on $port"; done
[ "$(ask 18441 /v1/vpn/grant -X POST -H "Authorization: Bearer $traveller" \
    --data-binary "{\"key\":\"$client_key\",\"exit\":\"one\"}")" = 404 ] || fail "a grant for a down exit: $(cat "$scratch/answer")"
start_tunnel_server one
back=$(date +%s)
within "$back" 15 one up || fail "exit one was not listed up again 15 s after its tunnel server was back"
echo "exit one listed up again $(($(date +%s) - back)) s after its tunnel server was back"
[ "$(road 18442 connect one)" = up ] && wait_for 15 through || fail "the client did not get through exit one again"
[ "$(road 18442 walk-away)" = down ] || fail "the client did not walk away"

# The database stopped: grants answer 503 with the sentence, exits and check are still served.
pg_stop || fail "PostgreSQL did not stop"
for port in 18441 18442; do
    [ "$(grant "$port" "$second")" = 503 ] || fail "a grant without the database on $port: $(cat "$scratch/answer")"
    grep -qF '"error":"the service cannot reach its accounts just now"' "$scratch/answer" ||
        fail "the refusal said $(cat "$scratch/answer")"
    [ "$(ask "$port" /v1/vpn/exits)" = 200 ] || fail "exits were not served on $port without the database"
    [ "$(ask "$port" /v1/vpn/check)" = 200 ] && grep -q '"address":"127.0.0.1"' "$scratch/answer" ||
        fail "the check was not answered on $port without the database"
done
echo "database stopped: grants 503 with the sentence, exits and check served"

# Started again: grants are served by both, the same processes.
pg_start || fail "PostgreSQL did not start again"
granted_on() { [ "$(grant "$1" "$second")" = 200 ]; }
for port in 18441 18442; do
    wait_for 10 granted_on "$port" || fail "grants did not come back on $port: $(cat "$scratch/answer")"
done
for pid in "${service_pids[@]}"; do kill -0 "$pid" || fail "a service stopped"; done
grep -q "the accounts are back" "$scratch/service-18441.log" || fail "the service did not say the accounts are back"
echo "database back: grants served again without a restart"

account remove 2 >/dev/null
[ "$(account list | tail -n +2 | cut -f1 | tr '\n' ' ')" = "1 3 4 " ] || fail "account remove left $(account list)"
[ "$(grant 18442 "$second")" = 401 ] || fail "a removed account was still granted"
# No account key, client key or address in any log of ours.
log_secrets+=("$first" "$second" "$lapsed" "$traveller" "$client_key")
logs_hold_nothing "$scratch"/service-*.log "$scratch"/exit-*.log "$client_log"
echo "account remove works on PostgreSQL; nothing of a client in the logs"
