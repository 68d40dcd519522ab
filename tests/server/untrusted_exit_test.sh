#!/usr/bin/env bash
# A service whose tunnel server has a certificate from the operator's own authority, and no
# exit_authority: "check" names the cause and fails; the running service says it in its log once,
# however many polls fail; its metrics count every failed poll by that reason, and the grant
# refused for want of an exit; the metrics name no address or key. An authority file that holds
# no PEM certificate is named as such; with the right one set, "check" finds the tunnel server up.
# On loopback; the service needs no root.
#   untrusted_exit_test.sh QUILLMERE_SERVER
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/test_session.sh"
source "$here/../support/log_check.sh"
source "$here/health_stand_in.sh"
log=$scratch/service.log
on_fail() { echo "--- service log"; cat "$log" 2>/dev/null || true; }

start_health_stand_in
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
port=$(free_port)
metrics_port=$(free_port)
config() {  # EXTRA-SETTING
    cat >"$scratch/service.toml" <<END
[service]
listen = "127.0.0.1:$port"
metrics = "127.0.0.1:$metrics_port"
signing_key = "$scratch/keys/signing.key"
database = "$scratch/service.db"
accounts = "optional"
$1

[[service.exit]]
id = "home"
endpoint = "192.0.2.1:51820"
peers = "https://127.0.0.1:$(cat "$scratch/health.port")/v1/peers"
END
}
config ""

# check: the cause, and a failure.
status=0
"$program" --config "$scratch/service.toml" check >"$scratch/check.out" 2>"$scratch/check.err" || status=$?
[ "$status" = 1 ] || fail "check of an untrusted tunnel server ended with $status: $(cat "$scratch/check.out")"
grep -qxF "exit home: the tunnel server's certificate is not trusted: set exit_authority" "$scratch/check.out" ||
    fail "check did not name the cause: $(cat "$scratch/check.out")"
grep -qF "a tunnel server's health answer above needs mending" "$scratch/check.err" ||
    fail "check did not say that it failed: $(cat "$scratch/check.err")"

"$program" --config "$scratch/service.toml" >"$log" 2>&1 &
service=$!
pids+=("$service")
scrape() { curl -s -m 2 "http://127.0.0.1:$metrics_port/metrics"; }
polls() { scrape | sed -n 's/^quillmere_service_health_polls_total //p'; }
two_polls() { [ "$(polls)" -ge 2 ] 2>/dev/null; }
wait_for 30 two_polls || fail "the service did not poll its tunnel server twice: $(scrape)"
client=$(wg genkey | wg pubkey)
got=$(curl -s -m 5 -o "$scratch/answer" -w '%{http_code}' -X POST --data-binary "{\"key\":\"$client\"}" \
    "http://127.0.0.1:$port/v1/vpn/grant")
[ "$got" = 404 ] && grep -qF '"no exit is up yet"' "$scratch/answer" ||
    fail "a grant with the exit down was answered $got: $(cat "$scratch/answer")"
scrape >"$scratch/metrics.txt"
curl -s -m 2 -o /dev/null -w '%{content_type}' "http://127.0.0.1:$metrics_port/metrics" >"$scratch/type"
kill -TERM "$service"
wait "$service" || fail "the service did not stop cleanly"
pids=("${pids[0]}")

said=$(grep -c "certificate is not trusted: set exit_authority" "$log" || true)
[ "$said" = 1 ] || fail "the log said the cause $said times over $(polls) polls"
grep -qxF "service: exit home is down to the service: the tunnel server's certificate is not trusted: set exit_authority" "$log" ||
    fail "the log's line is not the one expected"
value() { sed -n "s/^$1 //p" "$scratch/metrics.txt"; }
polled=$(value quillmere_service_health_polls_total)
[ "$(value 'quillmere_service_health_polls_failed_total{reason="untrusted"}')" = "$polled" ] ||
    fail "the metrics did not count each of $polled polls as untrusted: $(cat "$scratch/metrics.txt")"
[ "$(value 'quillmere_service_health_polls_failed_total{reason="unreachable"}')" = 0 ] || fail "a poll counted as unreachable"
[ "$(value 'quillmere_service_grant_refusals_total{reason="no_exit_up"}')" = 1 ] ||
    fail "the metrics did not count the grant refused for want of an exit"
[ "$(value quillmere_service_tunnel_servers_up)" = 0 ] || fail "the metrics counted the tunnel server up"
[ "$(cat "$scratch/type")" = "text/plain; version=0.0.4; charset=utf-8" ] || fail "the metrics came as $(cat "$scratch/type")"
log_secrets+=("$client")
logs_hold_nothing "$log" "$scratch/metrics.txt"

# An authority file that holds no PEM certificate is named as such.
config "exit_authority = \"$scratch/certs/authority.der\""
! "$program" --config "$scratch/service.toml" check >"$scratch/check.out" 2>&1 ||
    fail "check took an authority in DER form"
grep -qF "the authority file $scratch/certs/authority.der holds no certificate in PEM form" "$scratch/check.out" ||
    fail "check said of a DER authority: $(cat "$scratch/check.out")"
# Mended: the authority named, check finds it up.
config "exit_authority = \"$scratch/certs/authority.pem\""
"$program" --config "$scratch/service.toml" check >"$scratch/check.out" 2>&1 ||
    fail "check failed with exit_authority set: $(cat "$scratch/check.out")"
grep -qxF "exit home: the tunnel server answers, up" "$scratch/check.out" ||
    fail "check did not find the tunnel server up: $(cat "$scratch/check.out")"
echo "an untrusted tunnel server: check names it, the log says it once over $polled polls, the metrics count them"
