#!/usr/bin/env bash
# The service's log after a client's every kind of request, granted, refused and malformed, read
# by the road tests' own log check: the service needs no root, so what the road would catch in its
# log is caught here, in the quick loop. On loopback: the service's port is handed over as systemd
# hands it (nothing to pick and lose to another test), and a stand-in answers for its tunnel
# server's health.
#   service_log_test.sh QUILLMERE_SERVER
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../support/test_session.sh"
source "$here/../support/log_check.sh"
source "$here/health_stand_in.sh"
log=$scratch/service.log

# The tunnel server's health, up, on a port of the kernel's choosing.
start_health_stand_in

config() {  # PORT
    cat >"$scratch/service.toml" <<END
[service]
listen = "127.0.0.1:$1"
signing_key = "$scratch/keys/signing.key"
database = "$scratch/service.db"
daily_grants = 2
proxies = ["127.0.0.1"]
exit_authority = "$scratch/certs/authority.pem"

[[service.exit]]
id = "home"
endpoint = "192.0.2.1:51820"
peers = "https://127.0.0.1:$(cat "$scratch/health.port")/v1/peers"
END
}
config 1
account=$("$program" --config "$scratch/service.toml" account add | tail -n 1)

# The service, on a listening socket made here and handed over at descriptor 3.
python3 - "$program" "$scratch" >>"$log" 2>&1 <<'END' &
import os, socket, subprocess, sys
program, scratch = sys.argv[1], sys.argv[2]
listening = socket.socket()
listening.bind(("127.0.0.1", 0))
listening.listen(64)
port = listening.getsockname()[1]
path = f"{scratch}/service.toml"
text = open(path).read().replace('listen = "127.0.0.1:1"', f'listen = "127.0.0.1:{port}"')
open(path, "w").write(text)
open(f"{scratch}/service.port", "w").write(str(port))
if listening.fileno() != 3:
    os.dup2(listening.fileno(), 3)
os.set_inheritable(3, True)
os.environ.update(LISTEN_PID=str(os.getpid()), LISTEN_FDS="1")
os.execv(program, [program, "--config", path])
END
service=$!
pids+=("$service")
wait_for_file "$scratch/service.port" || fail "the service's socket was not made"
url=http://127.0.0.1:$(cat "$scratch/service.port")
exit_up() { curl -s -m 2 "$url/v1/vpn/exits" | grep -q '"state":"up"'; }
wait_for 20 exit_up || fail "the service did not see its exit up: $(cat "$log")"

client=$(wg genkey | wg pubkey)
other=$(wg genkey | wg pubkey)
stranger=$(tr '0-9a-f' '1-9a-f0' <<<"$account")  # an account key of the right form, not known
log_secrets+=("$account" "$stranger" "$client" "$other")
deep=$(printf '{"key":"%s","a":%s1%s}' "$client" "$(printf '[%.0s' $(seq 40))" "$(printf ']%.0s' $(seq 40))")
large=$(printf '{"key":"%s","pad":"%s"}' "$client" "$(head -c 70000 /dev/zero | tr '\0' a)")
# STATUS METHOD PATH BEARER FORWARDED-FOR BODY: each request answered as it should be, so that
# every path the log could speak on was taken.
while IFS='|' read -r status method path bearer forwarded body; do
    got=$(curl -s -m 10 -o "$scratch/answer" -w '%{http_code}' -X "$method" \
        ${bearer:+-H "Authorization: Bearer $bearer"} ${forwarded:+-H "X-Forwarded-For: $forwarded"} \
        ${body:+--data-binary "$body"} "$url$path") || true
    [ "$got" = "$status" ] || fail "$method $path wanted $status, got $got: $(cat "$scratch/answer")"
    grep -o '"grant":"[^"]*"' "$scratch/answer" | cut -d'"' -f4 >>"$scratch/grants" || true
done <<END
200|POST|/v1/vpn/grant|$account||{"key":"$client"}
200|POST|/v1/vpn/grant|$account||{"key":"$other","exit":"home"}
429|POST|/v1/vpn/grant|$account||{"key":"$client"}
401|POST|/v1/vpn/grant|||{"key":"$client"}
401|POST|/v1/vpn/grant|$stranger||{"key":"$client"}
400|POST|/v1/vpn/grant|$account||{"key":"${client:1}"}
400|POST|/v1/vpn/grant|$account||{"key":"$client","exit":"nowhere"}
400|POST|/v1/vpn/grant|$account||{"key":"$client"
400|POST|/v1/vpn/grant|$account||$deep
413|POST|/v1/vpn/grant|$account||$large
200|GET|/v1/vpn/check||10.66.1.2|
200|GET|/v1/vpn/check||192.0.2.2, 2001:db8::2|
200|GET|/v1/vpn/exits|$account||
405|DELETE|/v1/vpn/grant|$account||{"grant":"x"}
404|GET|/v1/peers/$client||10.66.1.2|
END
mapfile -t -O "${#log_secrets[@]}" log_secrets <"$scratch/grants"
[ "${#log_secrets[@]}" -ge 5 ] || fail "the service made no grant to look for"

kill -HUP "$service"
kill -TERM "$service"
wait "$service" || fail "the service did not stop cleanly: $(cat "$log")"
forget=()
for pid in "${pids[@]}"; do [ "$pid" = "$service" ] || forget+=("$pid"); done
pids=("${forget[@]}")
grep -q "^service: listening on port" "$log" && grep -q "^stopped$" "$log" ||
    fail "the log is not the service's whole log: $(cat "$log")"
logs_hold_nothing "$log"
echo "the service's log holds nothing of its clients': $(wc -l <"$log") lines"
