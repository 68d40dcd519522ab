#!/usr/bin/env bash
# The chat's whole call has one time limit, the model's name lookup included: with a resolver
# that never answers (in the test's own namespace, its resolv.conf its own), the service answers
# 503 "brisane did not answer" once its 20 s are up, not when the lookup gives up a minute later.
# As root.
#   chat_limit_test.sh QUILLMERE_SERVER
set -eEuo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/test_session.sh"
. "$here/server_pool.sh"
[ "$(id -u)" -eq 0 ] || { echo "this test needs root (a namespace)" >&2; exit 77; }
trap 'fail "line $LINENO"' ERR

pool_namespace
# ip netns exec puts this over /etc/resolv.conf for the namespace's programs alone.
mkdir -p "/etc/netns/$namespace"
at_exit 'rm -rf "/etc/netns/$namespace"'
printf 'nameserver 127.0.0.77\noptions timeout:30 attempts:2\n' >"/etc/netns/$namespace/resolv.conf"
# A resolver that reads every question and answers none.
start_inside "$scratch/resolver.log" python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.77", 53))
while True:
    s.recv(4096)'
pool_keys "$program"
service_config "$scratch/service.toml" 18447 "database = \"$scratch/service.db\"" 10 chat 8447
sed -i '/^\[service\]$/a accounts = "optional"' "$scratch/service.toml"
printf '\n[service.chat]\nurl = "http://brisane.quillmere.test:8080/v1/chat/completions"\n' >>"$scratch/service.toml"
start_inside "$scratch/service.log" "$program" --config "$scratch/service.toml"
service_pid=$started
# The lookup the answer leaves behind holds the program's end until it gives up: killed at the end.
at_exit 'kill -KILL "$service_pid" 2>/dev/null'
listening() { inside curl -s -o /dev/null http://127.0.0.1:18447/v1/vpn/exits; }
wait_for 20 listening || fail "the service did not start"

started_at=$(date +%s)
status=$(inside curl -s -m 45 -o "$scratch/answer" -w "%{http_code}" -X POST \
    --data-binary '{"history":[],"said":"hello"}' http://127.0.0.1:18447/v1/chat || true)
took=$(( $(date +%s) - started_at ))
echo "the chat answered $status after $took s"
[ "$status" = 503 ] || fail "the chat answered $status, not 503, while the model's name could not be looked up"
grep -qF '"error":"brisane did not answer"' "$scratch/answer" || fail "the chat said $(cat "$scratch/answer")"
[ "$took" -le 25 ] || fail "the chat took $took s, beyond its 20 s limit"
logs_hold_nothing "$scratch/service.log"
echo "the chat's name lookup is within its time limit"
