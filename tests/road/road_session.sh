# Sourced by the tests that run on the client side of with-road: test_session.sh's scaffolding, with
# its scratch folder as the client's home, a capture that is stopped however the test ends, the
# questions the tests ask, and the log check (log_check.sh) with $road_client's standard error kept
# in $client_log.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../support" && pwd)/test_session.sh"
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../support" && pwd)/log_check.sh"
# The client, its standard error kept for the log check; keep_on runs it as it is, as long as the
# test, its standard error added to the log as it comes.
keeping_client=${road_client:-}
[ -z "${road_client:-}" ] || road_client=$(client_logged "$road_client")
capture=
at_exit '[ -z "$capture" ] || kill "$capture" 2>/dev/null'
export HOME=$scratch XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config
# capture NAME: what crosses the client's outer link while the test's own send_everything runs,
# in $scratch/NAME.pcap.
capture() {
    tcpdump -i "$QM_ROAD_OUTER" -n -U -w "$scratch/$1.pcap" 2>"$scratch/$1.err" &
    capture=$!
    wait_for 5 grep -q listening "$scratch/$1.err" || true
    send_everything
    sleep 1
    kill -INT "$capture"
    wait "$capture" 2>/dev/null || true
    capture=
}
# answers HOST [COUNT]: whether the host answers a ping.
answers() { ping -n -q -c "${2:-1}" -W 1 "$1" >/dev/null 2>&1; }
# resolve RESOLVER NAME: the name's address as the resolver answers it, or the error's code
# (EREFUSED, ENOTFOUND, ...).
resolve() {
    node -e '
        const { Resolver } = require("node:dns").promises;
        const resolver = new Resolver({ timeout: 2000, tries: 3 });
        resolver.setServers([process.argv[1]]);
        resolver.resolve4(process.argv[2]).then((a) => console.log(a.join(" ")), (e) => console.log(e.code));' "$1" "$2"
}
# The secret the service encapsulated in the last exchange, as it recorded it.
exchanged_secret() {
    node -e '
        const lines = require("fs").readFileSync(process.argv[1], "utf8").trim().split("\n");
        const exchange = lines.map(JSON.parse).filter((r) => r.method === "POST" && r.path === "/peers").pop();
        console.log(exchange ? exchange.secret : "");' "$QM_SERVICE_DIR/requests.jsonl"
}
# second COMMAND...: runs it as the second client of with-road --server (QM_ROAD_CLIENT2), with a
# /run of its own (its wireguard and quillmere folders only), the same folder for every step, so
# that its tunnel's socket and its tunnel helper's record are found, and the first client's are
# not (the first client's /run may not have a quillmere folder to bind over yet).
second() {
    mkdir -p -m 0755 "$scratch/second/run"
    mkdir -p -m 0700 "$scratch/second/run/wireguard"
    mkdir -p -m 0755 "$scratch/second/run/quillmere"
    ip netns exec "$QM_ROAD_CLIENT2" unshare -m sh -c \
        'mount --bind "$0" /run && exec "$@"' "$scratch/second/run" \
        env HOME="$scratch/second" XDG_DATA_HOME="$scratch/second/data" \
        XDG_CONFIG_HOME="$scratch/second/config" "$@"
}
# second_through HOST: whether the host answers the second client, as patient as with the first: a
# handshake sent while the kill switch is still being set up is dropped, and WireGuard tries again
# only after 5 seconds.
second_through() {
    for _ in 1 2 3 4 5 6 7 8; do second ping -n -q -c 1 -W 1 "$1" >/dev/null 2>&1 && return 0; done
    return 1
}
# The server of with-road --server under a clock of the test's (libfaketime), and what it said:
#   server_clock_before_midnight SECONDS  starts the server again with its clock SECONDS before
#                        the next midnight UTC; prints the clock's offset from this machine's, in
#                        seconds, for road-server-control clock
#   mark_server_log      marks the end of the server's log as it is now
#   server_said TEXT     whether the server's log holds TEXT after the mark
#   server_swept_past_day  whether, after the mark, a sweep found places past their day, keeping or
#                        removing them
#   longest_gap PINGS END  the longest time in ms between answers in ping -D's output PINGS, the
#                        time from the last answer to END (seconds since 1970) included; "none"
#                        when nothing answered
server_clock_before_midnight() {
    local now offset
    now=$(date -u +%s)
    offset=$(( (now / 86400 + 1) * 86400 - $1 - now ))
    "$QM_ROAD_CONTROL" stop >&2
    "$QM_ROAD_CONTROL" clock "$offset" >&2
    "$QM_ROAD_CONTROL" start >&2
    echo "$offset"
}
server_log_mark=0
mark_server_log() { server_log_mark=$(wc -l <"$QM_SERVICE_DIR/server.log"); }
server_said() { tail -n "+$((server_log_mark + 1))" "$QM_SERVICE_DIR/server.log" | grep -qF "$1"; }
server_swept_past_day() { server_said "past their day" || server_said "expired peers removed"; }
longest_gap() {
    awk -v end="$2" '
        / bytes from / {
            at = substr($1, 2, length($1) - 2) + 0
            if (last != "" && at - last > gap) gap = at - last
            last = at
        }
        END {
            if (last == "") { print "none"; exit }
            if (end - last > gap) gap = end - last
            printf "%d\n", gap * 1000
        }' "$1"
}
# exchange_through_tunnel: the server of with-road --server answers exchanges and releases on its
# own 198.51.100.1 from its next start, not on the endpoint's 192.0.2.1: the endpoint's subnet is
# the client's own and never goes through the tunnel, and the block lets nothing else out, so a
# renewal while the tunnel is up reaches the exchange only there (as an exit's public address does).
exchange_through_tunnel() {
    sed -i -e 's#^peers = "https://192.0.2.1:8444/v1/peers"$#peers = "https://198.51.100.1:8444/v1/peers"#' \
        -e 's#^listen = "192.0.2.1:8444"$#listen = "198.51.100.1:8444"#' "$QM_SERVICE_DIR/server.toml"
}
# keep_on [NAME=VALUE...]: the program left on (road_client keep, with those settings) in the
# background, stopped and its tunnel taken down at the end; returns once it said up. keep_off
# stops it (its tunnel stays up), and fails when it said anything but up.
keep_on() {
    env "$@" "$keeping_client" "$QM_ROAD_URL" keep >"$scratch/keep.out" 2>>"$client_log" &
    keeper=$!
    pids+=("$keeper")
    at_exit 'kill "$keeper" 2>/dev/null; wait "$keeper" 2>/dev/null'
    at_exit '"$road_client" "$QM_ROAD_URL" disconnect >/dev/null 2>&1'
    wait_for 60 grep -qx up "$scratch/keep.out" || fail "the program did not connect"
}
keep_off() {
    kill "$keeper"
    wait "$keeper" 2>/dev/null || true
    [ "$(cat "$scratch/keep.out")" = up ] || fail "the program said more than up: $(cat "$scratch/keep.out")"
}
# pings_start SECONDS: pings to 10.66.4.1 every SECONDS into $scratch/pings; pings_stop ends them
# and sets gap to their longest gap in ms (longest_gap).
pings_start() {
    ping -n -D -i "$1" -W 1 10.66.4.1 >"$scratch/pings" 2>&1 &
    pinger=$!
    pids+=("$pinger")
}
pings_stop() {
    kill "$pinger"
    local end
    end=$(date +%s.%N)
    wait "$pinger" 2>/dev/null || true
    gap=$(longest_gap "$scratch/pings" "$end")
}
