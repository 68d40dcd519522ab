#!/usr/bin/env bash
# A tunnel server killed (SIGKILL) at random moments while quillmere-load runs 200 clients'
# grants and exchanges through it, and started again each time: after its last start, its
# WireGuard interface holds exactly its stored peers (key, preshared key, address), and every
# place a client was given is among them. Then one stored peer WireGuard refuses: the others are
# all put back all the same, and the refusal is said. As root, in a namespace of its own.
#   exit_kill_test.sh QUILLMERE_SERVER QUILLMERE_LOAD
set -eEuo pipefail
program=$1
load=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/test_session.sh"
. "$here/server_pool.sh"
[ "$(id -u)" -eq 0 ] || { echo "this test needs root (a namespace, a WireGuard interface)" >&2; exit 77; }
trap 'fail "line $LINENO"' ERR

pool_namespace
pool_keys "$program"
interface=qmkill$$
exit_config "$scratch/exit.toml" kill 8444 "$interface"
service_config "$scratch/service.toml" 18443 "database = \"$scratch/service.db\"" 1000 kill 8444
"$program" --config "$scratch/service.toml" account add | tail -n 1 >"$scratch/accounts"
peers_db=$scratch/exit-kill/peers.db

start_exit() {
    start_inside "$scratch/exit.log" "$program" --config "$scratch/exit.toml"
    exit_pid=$started
    wait_health 8444 || fail "the tunnel server did not come up"
}
start_exit
start_inside "$scratch/service.log" "$program" --config "$scratch/service.toml"
wait_up 18443 || fail "the service did not see its exit up"

# 200 clients, about 25 a second, while the tunnel server is killed at three random moments and
# started again each time (the service still thinks it up: its health is fresh for 30 s).
start_inside "$scratch/load.log" "$load" --service http://127.0.0.1:18443 --accounts "$scratch/accounts" \
    --exit kill --ca "$certs/authority.pem" --clients 200 --concurrency 4 --rate 25 --seconds 50 \
    --steps grant,exchange --places "$scratch/places"
load_pid=$started
kills=0
for _ in 1 2 3; do
    sleep "$((RANDOM % 2)).$((RANDOM % 10))"
    kill -0 "$load_pid" 2>/dev/null || break
    echo "killing the tunnel server $(date +%s.%N | cut -c1-14)"
    stop_pid "$exit_pid" KILL
    kills=$((kills + 1))
    start_exit
done
wait "$load_pid" || fail "quillmere-load failed: $(cat "$scratch/load.log")"
forget_pid "$load_pid"
cat "$scratch/load.log"
[ "$kills" -ge 2 ] || fail "the load ended before two kills"
exchanged=$(grep '"step":"exchange"' "$scratch/load.log" | python3 -c 'import json,sys; print(json.load(sys.stdin)["ok"])')
[ "$exchanged" -gt 0 ] || fail "no exchange was answered"
! grep -q '"unsound"' "$scratch/load.log" || fail "an answer could not be used"
[ "$(wc -l <"$scratch/places")" = "$exchanged" ] || fail "the places written are not the exchanges answered"

# Killed once more at the end, then what its start put back is compared with its store.
stop_pid "$exit_pid" KILL
start_exit
inside wg show "$interface" dump | python3 "$here/peers_on_interface.py" "$peers_db" "$scratch/places" ||
    fail "after $((kills + 1)) kills the interface does not hold the stored peers"
grep -q "stored peers put back$" "$scratch/exit.log" || fail "the tunnel server did not say what it put back"
! grep -q "refused by WireGuard" "$scratch/exit.log" || fail "WireGuard refused a stored peer"
echo "$kills kills during $exchanged exchanges answered, then one more: the interface holds the stored peers"

# One stored peer WireGuard will not take (a preshared key of the wrong length): the rest are
# still put back, and the refusal is said and the peer kept for the next start.
stop_pid "$exit_pid" KILL
refused=$(python3 - "$peers_db" <<'END'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
key = db.execute("SELECT key FROM peers ORDER BY address LIMIT 1").fetchone()[0]
db.execute("UPDATE peers SET psk = 'AAAA' WHERE key = ?", (key,))
db.commit()
print(key)
END
)
said=$(wc -l <"$scratch/exit.log")
start_exit
tail -n "+$((said + 1))" "$scratch/exit.log" | grep -q "stored peers put back, 1 refused by WireGuard" ||
    fail "the refused peer was not said"
inside wg show "$interface" dump | python3 "$here/peers_on_interface.py" "$peers_db" "" "$refused" ||
    fail "a peer WireGuard refused kept the others off the interface"
echo "a peer WireGuard refuses is said, the others are put back"

# Nothing of a client in the logs: no key, no place.
mapfile -t -O "${#log_secrets[@]}" log_secrets < <(cut -d' ' -f1 "$scratch/places")
logs_hold_nothing "$scratch/exit.log" "$scratch/service.log"
