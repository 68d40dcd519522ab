#!/usr/bin/env bash
# Two service instances on one PostgreSQL 15 database (as root): a real PostgreSQL started here as
# "nobody" in the scratch folder, on a Unix socket there only; a real tunnel server and the two
# services in a network namespace of their own, on its loopback. Shows that the two instances
# start together on an empty database (one makes the tables, under the lock), that the daily limit
# holds across both, that a stopped database makes grants 503 while exits and the check are still
# served, and that grants come back with the database, without a restart of ours.
#   postgres_road_test.sh QUILLMERE_SERVER
set -eEuo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/test_session.sh"
[ "$(id -u)" -eq 0 ] || { echo "this test needs root (a namespace, and PostgreSQL run as nobody)" >&2; exit 77; }
pg=/usr/lib/postgresql/15/bin
[ -x "$pg/initdb" ] || { echo "PostgreSQL 15 is not installed (postgresql-15)" >&2; exit 77; }
on_fail() {
    local log
    for log in "$scratch"/*.log "$scratch"/pg/server.log; do [ -f "$log" ] && { echo "--- $log"; tail -n 30 "$log"; }; done
}
trap 'fail "line $LINENO"' ERR

# PostgreSQL, its files and its socket in a folder only nobody (and root) can enter.
chmod 711 "$scratch"
mkdir -m 0700 "$scratch/pg" "$scratch/pg/run"
password=$(head -c 18 /dev/urandom | base64 | tr '+/' 'xy')
(umask 077 && printf '%s\n' "$password" >"$scratch/pg/password")
chown -R nobody:nogroup "$scratch/pg"
as_postgres() { (cd "$scratch/pg" && setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"); }
as_postgres "$pg/initdb" -D "$scratch/pg/data" -U quillmere --auth=scram-sha-256 \
    --pwfile="$scratch/pg/password" >"$scratch/initdb.log" 2>&1 || fail "initdb failed"
rm -f "$scratch/pg/password"
pg_start() {
    as_postgres "$pg/pg_ctl" -D "$scratch/pg/data" -l "$scratch/pg/server.log" -w -t 30 \
        -o "-c listen_addresses='' -k $scratch/pg/run" start >/dev/null
}
pg_stop() { as_postgres "$pg/pg_ctl" -D "$scratch/pg/data" -m fast -w -t 30 stop >/dev/null; }
# Stopped and its folder gone however the test ends (the folder goes with the scratch).
at_exit 'as_postgres "$pg/pg_ctl" -D "$scratch/pg/data" -m immediate -w -t 10 stop >/dev/null 2>&1'
pg_start || fail "PostgreSQL did not start"
(umask 077 && printf '%s:*:*:quillmere:%s\n' "$scratch/pg/run" "$password" >"$scratch/pgpass")
sql() { PGPASSFILE=$scratch/pgpass psql -X -q -A -t -v ON_ERROR_STOP=1 "host=$scratch/pg/run user=quillmere dbname=$1" -c "$2"; }
for database in shared again; do sql postgres "CREATE DATABASE $database"; done

# The tunnel server and the two services in a namespace, all on its loopback.
namespace=qm-pg-$$
ip netns add "$namespace"
# Our processes in it stopped first (the tunnel server takes its interface down), then it goes.
leave_namespace() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    ip netns del "$namespace"
}
at_exit leave_namespace
ip -n "$namespace" link set lo up
inside() { ip netns exec "$namespace" "$@"; }
# In the background, as one of ours: ip execs the program, so the pid kept is the program's.
start_inside() {
    local log=$1
    shift
    ip netns exec "$namespace" "$@" >"$log" 2>&1 &
    pids+=($!)
}
mkdir "$scratch/certs"
"$here/../servers/make-certificates" "$scratch/certs" >/dev/null
"$program" keys "$scratch/keys" >"$scratch/keys.txt"
service_key=$(sed -n '3s/^ *//p' "$scratch/keys.txt")
(umask 077 && printf 'host=%s dbname=%s user=quillmere password=%s\n' "$scratch/pg/run" shared "$password" \
    >"$scratch/shared.conn" && sed 's/dbname=shared/dbname=again/' "$scratch/shared.conn" >"$scratch/again.conn")
cat >"$scratch/exit.toml" <<END
[exit]
id = "pg"
listen = "127.0.0.1:8444"
certificate = "$scratch/certs/trusted.pem"
key = "$scratch/certs/trusted.key"
service_public_key = "$service_key"
wireguard_key = "$scratch/keys/wireguard.key"
interface = "qmpg$$"
outside = "lo"
state = "$scratch/exit"
END
for port in 18441 18442; do
    cat >"$scratch/service-$port.toml" <<END
[service]
listen = "127.0.0.1:$port"
signing_key = "$scratch/keys/signing.key"
postgresql_file = "$scratch/shared.conn"
exit_authority = "$scratch/certs/authority.pem"

[[service.exit]]
id = "pg"
endpoint = "127.0.0.1:51820"
peers = "https://127.0.0.1:8444/v1/peers"
END
done
start_inside "$scratch/exit.log" "$program" --config "$scratch/exit.toml"
wait_for 20 inside curl -sf --cacert "$scratch/certs/authority.pem" https://127.0.0.1:8444/health >/dev/null ||
    fail "the tunnel server did not come up"

# Both services at the same moment, on the empty database.
for port in 18441 18442; do
    start_inside "$scratch/service-$port.log" "$program" --config "$scratch/service-$port.toml"
done
service_pids=("${pids[@]: -2}")
ask() {  # PORT PATH [CURL ARGUMENTS...]: the status, the body in $scratch/answer
    local port=$1 path=$2
    shift 2
    inside curl -s -m 10 -o "$scratch/answer" -w '%{http_code}' "$@" "http://127.0.0.1:$port$path" || true
}
up() { ask "$1" /v1/vpn/exits >/dev/null && grep -qs '"state":"up"' "$scratch/answer"; }
for port in 18441 18442; do wait_for 20 up "$port" || fail "the service on $port did not come up"; done
! grep -h "quillmere-server:\|grants wait" "$scratch"/service-*.log || fail "a service did not take its database at start"
[ "$(sql shared 'SELECT count(*), max(version) FROM quillmere_schema')" = "1|1" ] ||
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
[ "$(sql again 'SELECT count(*), max(version) FROM quillmere_schema')" = "1|1" ] ||
    fail "four verbs at once made the schema more than once"
echo "two services at once on an empty database, four verbs behind a held lock: the tables made once"

# Accounts through the verbs, on the shared database.
account() { "$program" --config "$scratch/service-18441.toml" account "$@"; }
first=$(account add | tail -n 1)
second=$(account add | tail -n 1)
[[ "$first" =~ ^[0-9a-f]{64}$ ]] || fail "account add printed \"$first\""
[ "$(account list | wc -l)" = 2 ] || fail "account list: $(account list)"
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
[ "$(account list | cut -f1)" = 1 ] || fail "account remove left $(account list)"
[ "$(grant 18442 "$second")" = 401 ] || fail "a removed account was still granted"
# No account key, client key or address in any log of ours.
! grep -F -e "$first" -e "$second" -e "$client_key" -e 127.0.0.1 "$scratch"/service-*.log ||
    fail "a service log holds a key or an address"
echo "account remove works on PostgreSQL; nothing of a client in the logs"
