#!/usr/bin/env bash
# No one crowds others out, on the real quillmere-server with accounts optional, in a namespace
# of its own (as root): a flood of bare connections from 127.0.0.1 at the tunnel server does not
# keep a client from 127.0.0.2, which waits 200 ms before its TLS hello, from being answered;
# grants without an account are limited per source address, and an account's live places on a
# tunnel server by its share, each refused with a sentence.
#   fair_shares_test.sh QUILLMERE_SERVER
set -eEuo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/test_session.sh"
. "$here/server_pool.sh"
[ "$(id -u)" -eq 0 ] || { echo "this test needs root (a namespace, a WireGuard interface)" >&2; exit 77; }
trap 'fail "line $LINENO"' ERR

pool_namespace
pool_keys "$program"
exit_config "$scratch/exit.toml" fair 8446 "qmfair$$"
sed -i 's/^places_per_account = .*/places_per_account = 2/' "$scratch/exit.toml"
service_config "$scratch/service.toml" 18446 "database = \"$scratch/service.db\"" 1000 fair 8446
sed -i '/^\[service\]$/a accounts = "optional"\nanonymous_grants_burst = 3\nanonymous_grants_per_hour = 1' \
    "$scratch/service.toml"
account=$("$program" --config "$scratch/service.toml" account add | tail -n 1)
start_inside "$scratch/exit.log" "$program" --config "$scratch/exit.toml"
wait_health 8446 || fail "the tunnel server did not come up"
start_inside "$scratch/service.log" "$program" --config "$scratch/service.toml"
wait_up 18446 || fail "the service did not see its exit up"

# 700 connections at a time from one source (the server holds 512; the rest wait in the listen
# queue, each accepted as another is closed), each opened again as soon as the server closes it,
# for at most 60 s; five patient clients from another source one after another meanwhile. Node
# keeps a descriptor a connection.
inside prlimit --nofile=4096 node "$here/flood_beside_patient.mjs" 127.0.0.1 8446 127.0.0.1 700 \
    127.0.0.2 5 60 "$certs/authority.pem" >"$scratch/flood.log" 2>&1 || fail "the flood did not run: $(cat "$scratch/flood.log")"
cat "$scratch/flood.log"
python3 - "$scratch/flood.log" <<'END' || fail "the flood crowded out the patient client"
import json, sys
figures = json.loads(open(sys.argv[1]).read().strip().splitlines()[-1])
# The server was full and evicting (its cap is 512) while the patient clients came.
if figures["closedByServer"] < 600:
    sys.exit(f"the flood never filled the server: {figures}")
if figures["answered"] != 5 or figures["tried"] != 5:
    sys.exit(f"{figures['answered']} of {figures['tried']} patient clients answered beside the flood")
END
wait_health 8446 || fail "the tunnel server did not answer after the flood"
echo "a flood from one source kept no other source's client out"

# Grants without an account: three from one address, then a sentence; another address has its own.
grant() {  # SOURCE KEY [BEARER]: the status, the answer in $scratch/answer
    inside curl -s -o "$scratch/answer" -w "%{http_code}" --interface "$1" -X POST \
        ${3:+-H "Authorization: Bearer $3"} --data-binary "{\"key\":\"$2\"}" http://127.0.0.1:18446/v1/vpn/grant
}
said() { grep -qF "\"error\":\"$1\"" "$scratch/answer" || fail "wanted \"$1\", got $(cat "$scratch/answer")"; }
key() { wg genkey | wg pubkey; }
for _ in 1 2 3; do [ "$(grant 127.0.0.1 "$(key)")" = 200 ] || fail "an anonymous grant was refused: $(cat "$scratch/answer")"; done
[ "$(grant 127.0.0.1 "$(key)")" = 429 ] || fail "a fourth anonymous grant from one address was made"
said "too many grants were asked for from this address: try again later"
[ "$(grant 127.0.0.2 "$(key)")" = 200 ] || fail "another address's anonymous grant was refused"
[ "$(grant 127.0.0.1 "$(key)" "$account")" = 200 ] || fail "a grant with an account was limited by its address"
echo "anonymous grants are limited per source address"

# An account's places on the tunnel server: two, then a sentence.
kem=$(head -c 1184 /dev/zero | base64 -w 0)
exchange() {
    local token
    token=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1], "utf8")).grant)' "$scratch/answer")
    inside curl -s -o "$scratch/answer" -w "%{http_code}" --cacert "$certs/authority.pem" -X POST \
        --data-binary "{\"grant\":\"$token\",\"kem\":\"$kem\"}" https://127.0.0.1:8446/v1/peers
}
for place in 1 2 3; do
    [ "$(grant 127.0.0.1 "$(key)" "$account")" = 200 ] || fail "grant $place was refused: $(cat "$scratch/answer")"
    status=$(exchange)
    if [ "$place" -le 2 ]; then
        [ "$status" = 200 ] || fail "place $place was refused: $(cat "$scratch/answer")"
    else
        [ "$status" = 429 ] || fail "a third place of one account was made ($status)"
        said "this account holds all the places it may have on this tunnel server (2): walk away on a device you no longer use"
    fi
done
logs_hold_nothing "$scratch/exit.log" "$scratch/service.log"
echo "an account holds at most its share of places"
