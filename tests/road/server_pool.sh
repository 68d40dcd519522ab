# Sourced, after tests/support/test_session.sh, by road tests that run quillmere-server's roles as
# processes of their own in a network namespace made for the test, all on its loopback (as root).
# Brings the log check (tests/support/log_check.sh) with it.
#   on_fail                      shows the end of every log of the test, PostgreSQL's too
#   pool_namespace               the namespace ($namespace), its loopback up; at the end our
#                                processes are stopped (a tunnel server takes its interface down),
#                                then whatever is left in it, its WireGuard interfaces (a
#                                wireguard-go would outlive it) and their sockets, and it
#   inside COMMAND...            runs COMMAND in it
#   start_inside LOG COMMAND...  starts COMMAND in it in the background: ip execs the program, so
#                                $started, added to pids, is the program's own pid
#   stop_pid PID [SIGNAL]        signals one of ours (TERM by default), waits for it, forgets it
#   forget_pid PID               takes one that ended (and was waited for) off pids
#   pool_keys PROGRAM            test certificates ($certs) and the program's keys ($keys);
#                                sets service_key, the signing key's public half
#   exit_config FILE ID PORT INTERFACE   a tunnel server on 127.0.0.1:PORT, its store in
#                                $scratch/exit-ID
#   service_config FILE PORT STORE DAILY EXIT-ID EXIT-PORT   a service on 127.0.0.1:PORT (plain
#                                HTTP), STORE its accounts line (database = or postgresql_file =)
#   service_tls FILE             that service over TLS with the test certificate, as deployed
#   wait_health PORT / wait_up PORT [tls]   a tunnel server's health answers / a service's exit is
#                                up (tls: the service answers over TLS)
#   pool_postgres                PostgreSQL 15 run as nobody in $scratch/pg, on a socket there
#                                only, stopped at the end; pg_start, pg_stop, sql DATABASE
#                                STATEMENT, and pg_connection DATABASE FILE writes a connection
#                                file (0600) for postgresql_file; returns 77 when not installed

source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../support" && pwd)/log_check.sh"

on_fail() {
    local log
    for log in "$scratch"/*.log "$scratch"/pg/server.log; do [ -f "$log" ] && { echo "--- $log"; tail -n 30 "$log"; }; done
}

pool_namespace() {
    namespace=qm-pool-$$
    pool_interfaces=()
    ip netns add "$namespace"
    at_exit pool_leave
    ip -n "$namespace" link set lo up
}
pool_leave() {
    local pid interface
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    for interface in "${pool_interfaces[@]}"; do
        ip -n "$namespace" link del "$interface" 2>/dev/null || true
        rm -f "/run/wireguard/$interface.sock"
    done
    pid=$(ip netns pids "$namespace" 2>/dev/null || true)
    [ -z "$pid" ] || kill $pid 2>/dev/null || true
    ip netns del "$namespace" 2>/dev/null || true
}
inside() { ip netns exec "$namespace" "$@"; }
start_inside() {
    local log=$1
    shift
    ip netns exec "$namespace" "$@" >>"$log" 2>&1 &
    started=$!
    pids+=("$started")
}
stop_pid() {
    kill "-${2:-TERM}" "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    forget_pid "$1"
}
forget_pid() {
    local kept=() each
    for each in "${pids[@]}"; do [ "$each" = "$1" ] || kept+=("$each"); done
    pids=("${kept[@]}")
}

pool_keys() {
    certs=$scratch/certs
    keys=$scratch/keys
    mkdir "$certs"
    "$(dirname "${BASH_SOURCE[0]}")/../servers/make-certificates" "$certs" >/dev/null
    "$1" keys "$keys" >"$scratch/keys.txt"
    service_key=$(sed -n '3s/^ *//p' "$scratch/keys.txt")
}

exit_config() {  # FILE ID PORT INTERFACE
    pool_interfaces+=("$4")
    cat >"$1" <<END
[exit]
id = "$2"
listen = "127.0.0.1:$3"
certificate = "$certs/trusted.pem"
key = "$certs/trusted.key"
service_public_key = "$service_key"
wireguard_key = "$keys/wireguard.key"
interface = "$4"
outside = "lo"
state = "$scratch/exit-$2"
max_peers = 60000
# The load's clients stand for many people on a few accounts.
places_per_account = 60000
END
}

service_config() {  # FILE PORT STORE DAILY EXIT-ID EXIT-PORT
    cat >"$1" <<END
[service]
listen = "127.0.0.1:$2"
signing_key = "$keys/signing.key"
$3
daily_grants = $4
exit_authority = "$certs/authority.pem"

[[service.exit]]
id = "$5"
endpoint = "127.0.0.1:51820"
peers = "https://127.0.0.1:$6/v1/peers"
END
}

service_tls() {
    sed -i "/^\[service\]\$/a certificate = \"$certs/trusted.pem\"\nkey = \"$certs/trusted.key\"" "$1"
}

wait_health() {
    local port=$1
    healthy() { inside curl -sf -m 2 --cacert "$certs/authority.pem" "https://127.0.0.1:$port/health" >/dev/null; }
    wait_for 20 healthy
}
wait_up() {  # PORT [tls]
    local scheme=http tls=()
    [ "${2:-}" = tls ] && scheme=https tls=(--cacert "$certs/authority.pem")
    local url="$scheme://127.0.0.1:$1/v1/vpn/exits"
    exit_up() { inside curl -s -m 2 "${tls[@]}" "$url" 2>/dev/null | grep -q '"state":"up"'; }
    wait_for 20 exit_up
}

pool_postgres() {
    pg=/usr/lib/postgresql/15/bin
    [ -x "$pg/initdb" ] || { echo "PostgreSQL 15 is not installed (postgresql-15)" >&2; return 77; }
    # Its files and its socket in a folder only nobody (and root) can enter.
    chmod 711 "$scratch"
    mkdir -m 0700 "$scratch/pg" "$scratch/pg/run"
    pg_password=$(head -c 18 /dev/urandom | base64 | tr '+/' 'xy')
    (umask 077 && printf '%s\n' "$pg_password" >"$scratch/pg/password")
    chown -R nobody:nogroup "$scratch/pg"
    as_postgres "$pg/initdb" -D "$scratch/pg/data" -U quillmere --auth=scram-sha-256 \
        --pwfile="$scratch/pg/password" >"$scratch/initdb.log" 2>&1 || fail "initdb failed"
    rm -f "$scratch/pg/password"
    at_exit 'as_postgres "$pg/pg_ctl" -D "$scratch/pg/data" -m immediate -w -t 10 stop >/dev/null 2>&1'
    pg_start || fail "PostgreSQL did not start"
    (umask 077 && printf '%s:*:*:quillmere:%s\n' "$scratch/pg/run" "$pg_password" >"$scratch/pgpass")
}
as_postgres() { (cd "$scratch/pg" && setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"); }
pg_start() {
    as_postgres "$pg/pg_ctl" -D "$scratch/pg/data" -l "$scratch/pg/server.log" -w -t 30 \
        -o "-c listen_addresses='' -k $scratch/pg/run" start >/dev/null
}
pg_stop() { as_postgres "$pg/pg_ctl" -D "$scratch/pg/data" -m fast -w -t 30 stop >/dev/null; }
sql() {
    PGPASSFILE=$scratch/pgpass psql -X -q -A -t -v ON_ERROR_STOP=1 \
        "host=$scratch/pg/run user=quillmere dbname=$1" -c "$2"
}
pg_connection() {  # DATABASE FILE
    (umask 077 && printf 'host=%s dbname=%s user=quillmere password=%s\n' "$scratch/pg/run" "$1" "$pg_password" >"$2")
}
