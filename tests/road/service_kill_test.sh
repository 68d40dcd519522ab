#!/usr/bin/env bash
# Two service instances on one PostgreSQL, each under quillmere-load's grants for the same four
# accounts, and one of them killed (SIGKILL) at a random moment: the other answers every grant it
# is asked (made or refused for the day's limit, never failed), and nothing in the database is
# half-written: each account's count is the grants answered 200 for it plus at most the grants
# that were under way on the killed one, never above the daily limit, and the schema is whole.
# The killed one starts again on it and grants. As root, in a namespace of its own.
#   service_kill_test.sh QUILLMERE_SERVER QUILLMERE_LOAD
set -eEuo pipefail
program=$1
load=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/test_session.sh"
. "$here/server_pool.sh"
[ "$(id -u)" -eq 0 ] || { echo "this test needs root (a namespace, and PostgreSQL run as nobody)" >&2; exit 77; }
trap 'fail "line $LINENO"' ERR

pool_postgres || exit $?
sql postgres "CREATE DATABASE shared"
pg_connection shared "$scratch/shared.conn"
pool_namespace
pool_keys "$program"
limit=40
exit_config "$scratch/exit.toml" pool 8445 "qmsk$$"
for port in 18451 18452; do
    service_config "$scratch/service-$port.toml" "$port" "postgresql_file = \"$scratch/shared.conn\"" "$limit" pool 8445
done
start_inside "$scratch/exit.log" "$program" --config "$scratch/exit.toml"
wait_health 8445 || fail "the tunnel server did not come up"
for port in 18451 18452; do
    start_inside "$scratch/service-$port.log" "$program" --config "$scratch/service-$port.toml"
    eval "service_$port=\$started"
done
for port in 18451 18452; do wait_up "$port" || fail "the service on $port did not come up"; done

account() { "$program" --config "$scratch/service-18451.toml" account "$@"; }
ids=()
for _ in 1 2 3 4; do
    account add >"$scratch/made"
    ids+=("$(sed -n 's/^account \([0-9]*\) made.*/\1/p' "$scratch/made")")
    tail -n 1 "$scratch/made" >>"$scratch/accounts"
done
spare=$(account add | tail -n 1)

# 4 requests at a time on each; the killed one gets 100 clients, the other 200, so that the four
# accounts (25 + 50 grants asked of each) meet their limit of 40.
run_load() {  # PORT CLIENTS
    start_inside "$scratch/load-$1.log" "$load" --service "http://127.0.0.1:$1" --accounts "$scratch/accounts" \
        --exit pool --clients "$2" --concurrency 4 --rate 50 --seconds 30 --steps grant
}
run_load 18451 100
load_killed=$started
run_load 18452 200
load_kept=$started
# Killed at a random moment once grants are under way on both.
counted() { [ "$(sql shared 'SELECT coalesce(sum(count), 0) FROM grants')" -ge 20 ]; }
wait_for 20 counted || fail "no grants were counted"
moment="0.$((RANDOM % 5))"
sleep "$moment"
stop_pid "$service_18451" KILL
echo "the service on 18451 killed $moment s after 20 grants were counted"
for pid in "$load_killed" "$load_kept"; do
    wait "$pid" || fail "quillmere-load failed"
    forget_pid "$pid"
done
cat "$scratch"/load-*.log

# What each load saw, by account: granted, refused for the limit, and not answered.
figures() {  # LOG ACCOUNT FIELD
    grep "^{\"account\":$2," "$1" | python3 -c '
import json, sys
line = json.load(sys.stdin)
field = sys.argv[1]
print(line["granted"] if field == "granted" else line["refused"].get(field, 0))' "$3"
}
grep '"step":"grant"' "$scratch/load-18452.log" | python3 -c '
import json, sys
line = json.load(sys.stdin)
assert set(line["failed"]) <= {"429"}, line' || fail "the service still running failed grants after the other was killed"
killed_ok=$(grep '"step":"grant"' "$scratch/load-18451.log" | python3 -c 'import json,sys; l=json.load(sys.stdin); print(l["ok"])')
killed_lost=$(grep '"step":"grant"' "$scratch/load-18451.log" | python3 -c 'import json,sys; l=json.load(sys.stdin); print(l["failed"].get("0", 0))')
[ "$killed_ok" -gt 0 ] && [ "$killed_lost" -gt 0 ] ||
    fail "the killed service was not killed while it answered grants ($killed_ok made, $killed_lost lost)"
echo "the killed service answered $killed_ok grants before its end, $killed_lost went unanswered"

in_flight=0
for i in 1 2 3 4; do
    id=${ids[$((i - 1))]}
    counted=$(sql shared "SELECT coalesce(sum(count), 0) FROM grants WHERE account = $id")
    answered=$(($(figures "$scratch/load-18451.log" "$i" granted) + $(figures "$scratch/load-18452.log" "$i" granted)))
    unanswered=$(figures "$scratch/load-18451.log" "$i" 0)
    refused=$(figures "$scratch/load-18452.log" "$i" 429)
    echo "account $i: counted $counted, answered 200 $answered, unanswered $unanswered, refused for the limit $refused"
    [ "$counted" -le "$limit" ] || fail "account $i was counted $counted grants, above the limit of $limit"
    [ "$counted" -ge "$answered" ] || fail "account $i was counted $counted grants, fewer than the $answered answered"
    [ "$counted" -le $((answered + unanswered)) ] ||
        fail "account $i was counted $counted grants: more than answered and unanswered ($answered + $unanswered)"
    # A grant refused for the limit means the limit was met when it was asked.
    [ "$refused" = 0 ] || [ "$counted" = "$limit" ] || fail "account $i was refused with $counted of $limit counted"
    in_flight=$((in_flight + counted - answered))
done
# Only what was under way on the killed instance can be counted unanswered: 4 at most at once.
[ "$in_flight" -le 4 ] || fail "$in_flight grants were counted that no one answered"
[ "$(sql shared 'SELECT count(*), max(version) FROM quillmere_schema')" = "1|2" ] ||
    fail "the schema is not whole: $(sql shared 'SELECT * FROM quillmere_schema')"
[ "$(sql shared "SELECT count(*) FROM pg_tables WHERE tablename IN ('accounts', 'grants')")" = 2 ] ||
    fail "a table is missing"
[ "$(sql shared 'SELECT count(*) FROM grants WHERE count < 1')" = 0 ] || fail "a grant count is below one"
echo "counts whole: $in_flight counted that were under way when the instance was killed"

# The killed one starts again on the same database and grants; the other grants too.
start_inside "$scratch/service-18451.log" "$program" --config "$scratch/service-18451.toml"
wait_up 18451 || fail "the killed service did not start again"
client_key=$(wg genkey | wg pubkey)
for port in 18451 18452; do
    status=$(inside curl -s -m 10 -o "$scratch/answer" -w '%{http_code}' -X POST -H "Authorization: Bearer $spare" \
        --data-binary "{\"key\":\"$client_key\"}" "http://127.0.0.1:$port/v1/vpn/grant" || true)
    [ "$status" = 200 ] || fail "a grant on $port after the kill: $status $(cat "$scratch/answer")"
done
! grep -h "quillmere-server:" "$scratch"/service-*.log || fail "a service said it failed"
log_secrets+=("$client_key" "$spare")
mapfile -t -O "${#log_secrets[@]}" log_secrets <"$scratch/accounts"
logs_hold_nothing "$scratch/exit.log" "$scratch"/service-*.log
echo "the killed instance started again on the same database and grants"
