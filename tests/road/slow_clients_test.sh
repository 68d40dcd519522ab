#!/usr/bin/env bash
# A thousand clients that trickle a byte a second at the service and a thousand at the tunnel
# server, opening again whenever they are closed: another client's grant, exchange and release
# are all answered meanwhile, each server holds at most its 512 connections' descriptors and a
# bounded amount of memory, closes every trickler within its 10 s for a request, and is back to
# its own descriptors when they stop. As root, in a namespace of its own.
#   slow_clients_test.sh QUILLMERE_SERVER QUILLMERE_LOAD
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
exit_config "$scratch/exit.toml" slow 8445 "qmslow$$"
# The service over TLS, as it is deployed: a trickler then holds a handshake, not a plain read.
service_config "$scratch/service.toml" 18445 "database = \"$scratch/service.db\"" 1000 slow 8445
service_tls "$scratch/service.toml"
"$program" --config "$scratch/service.toml" account add | tail -n 1 >"$scratch/accounts"

# The sanitizer build keeps freed memory aside (256 MiB by default) to catch late uses; with a
# small quarantine the servers' memory shows what they hold, not what the sanitizer keeps.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=8:thread_local_quarantine_size_kb=64
start_inside "$scratch/exit.log" "$program" --config "$scratch/exit.toml"
exit_pid=$started
wait_health 8445 || fail "the tunnel server did not come up"
start_inside "$scratch/service.log" "$program" --config "$scratch/service.toml"
service_pid=$started
wait_up 18445 tls || fail "the service did not see its exit up"

descriptors() { ls "/proc/$1/fd" | wc -l; }
resident_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
declare -A before_fds before_kib most_fds most_kib
for pid in "$service_pid" "$exit_pid"; do
    before_fds[$pid]=$(descriptors "$pid")
    before_kib[$pid]=$(resident_kib "$pid")
    most_fds[$pid]=0 most_kib[$pid]=0
done

# Node keeps a descriptor a connection: a thousand need more than the usual 1024.
start_inside "$scratch/slow-service.log" prlimit --nofile=4096 node "$here/slow_clients.mjs" 127.0.0.1 18445 1000 25
slow_service=$started
start_inside "$scratch/slow-exit.log" prlimit --nofile=4096 node "$here/slow_clients.mjs" 127.0.0.1 8445 1000 25
slow_exit=$started
sample() {
    local pid count kib
    for pid in "$service_pid" "$exit_pid"; do
        count=$(descriptors "$pid") kib=$(resident_kib "$pid")
        [ "$count" -gt "${most_fds[$pid]}" ] && most_fds[$pid]=$count
        [ "$kib" -gt "${most_kib[$pid]}" ] && most_kib[$pid]=$kib
    done
    return 0
}
# Until both servers are full of tricklers.
full() { sample; [ "${most_fds[$service_pid]}" -ge 500 ] && [ "${most_fds[$exit_pid]}" -ge 500 ]; }
wait_for 15 full || fail "the tricklers did not fill the servers' places (${most_fds[*]} descriptors)"

# Meanwhile, five clients one after another: each grant, exchange and release must be answered.
inside "$load" --service https://127.0.0.1:18445 --accounts "$scratch/accounts" --exit slow \
    --ca "$certs/authority.pem" --clients 5 --concurrency 1 --seconds 30 \
    --steps grant,exchange,release --release after >"$scratch/load.log" 2>&1 ||
    fail "quillmere-load failed among the tricklers"
cat "$scratch/load.log"
python3 - "$scratch/load.log" <<'END'
import json, sys
steps = {}
for line in open(sys.argv[1]):
    line = line.strip()
    if line.startswith("{") and '"step"' in line:
        figures = json.loads(line)
        steps[figures["step"]] = figures
for step in ("grant", "exchange", "release"):
    figures = steps.get(step)
    if not figures or figures["ok"] != 5 or figures["sent"] != 5:
        sys.exit(f"{step}: {figures} among the tricklers, not 5 of 5 answered")
    print(f"{step}: 5 of 5 answered among the tricklers, slowest {figures['p99_ms']} ms")
END
while kill -0 "$slow_service" 2>/dev/null || kill -0 "$slow_exit" 2>/dev/null; do sample; sleep 0.5; done
wait "$slow_service" "$slow_exit" || true
forget_pid "$slow_service"
forget_pid "$slow_exit"

# Every trickler was closed by the server within its 10 s (and a little for the timer's turn).
for log in slow-service slow-exit; do
    cat "$scratch/$log.log"
    python3 - "$scratch/$log.log" "$log" <<'END'
import json, sys
figures = json.loads(open(sys.argv[1]).read().strip().splitlines()[-1])
if figures["opened"] < 1000 or figures["closedByServer"] < figures["opened"] - figures["stillOpen"]:
    sys.exit(f"{sys.argv[2]}: {figures}")
if figures["longestMs"] > 12000:
    sys.exit(f"{sys.argv[2]}: a trickler was kept {figures['longestMs']} ms, more than the 10 s for a request")
END
done

# Descriptors: at most the 512 places beside the server's own; memory: bounded by those places
# (a TLS handshake's buffers each: about 220 KiB in the sanitizer build the tests run, which
# makes every allocation larger; 192 MiB leaves room, and a server that kept what it closed
# would pass it within seconds).
for pid in "$service_pid" "$exit_pid"; do
    grown=$(( (most_kib[$pid] - before_kib[$pid]) / 1024 ))
    echo "pid $pid: descriptors ${before_fds[$pid]} before, at most ${most_fds[$pid]} among the tricklers;" \
         "memory ${before_kib[$pid]} KiB before, at most ${grown} MiB more"
    [ "${most_fds[$pid]}" -le $((before_fds[$pid] + 512 + 8)) ] || fail "more descriptors than the server's places"
    [ "$grown" -le 192 ] || fail "the server grew by $grown MiB among the tricklers"
done
# And once they stop, the server holds its own descriptors again.
back() { [ "$(descriptors "$service_pid")" -le "${before_fds[$service_pid]}" ] && [ "$(descriptors "$exit_pid")" -le "${before_fds[$exit_pid]}" ]; }
wait_for 15 back || fail "descriptors stayed open after the tricklers stopped: $(descriptors "$service_pid") and $(descriptors "$exit_pid")"
mapfile -t log_secrets <"$scratch/accounts"
logs_hold_nothing "$scratch/exit.log" "$scratch/service.log"
echo "the tricklers held up nobody and were all closed"
