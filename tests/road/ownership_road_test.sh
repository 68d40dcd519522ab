#!/usr/bin/env bash
# A place belongs to the grant that made it, on the real quillmere-server (with-road --server):
# account B's grant for the key of A's connected client is refused at the exchange, and B's
# release of it leaves A's peer and A's tunnel carrying; A's own grant may repeat its exchange
# (the same place) and releases it. A released preshared key is in no file of the tunnel
# server's state folder, and the tunnel server offers TLS 1.2 only with AEAD ciphers.
#   with-road --server QUILLMERE_SERVER ownership_road_test.sh ROAD_CLIENT QUILLMERE_SERVER
set -eEuo pipefail
road_client=$1
program=$2
source "$(cd "$(dirname "$0")" && pwd)/road_session.sh"
trap 'echo "FAILED at line $LINENO" >&2' ERR
on_fail() {
    echo "--- server log"
    cat "$QM_SERVICE_DIR/server.log" || true
}
peers_url=https://192.0.2.1:8444/v1/peers
state=$QM_SERVICE_DIR/state/exit
# B's requests, and the ones made by hand, come from the second client's namespace: A's kill
# switch lets nothing but WireGuard reach the tunnel server's address from A's.
curl_tls() { ip netns exec "$QM_ROAD_CLIENT2" curl -s --cacert "$QM_SERVICE_DIR/authority.pem" "$@"; }
account_b=$("$program" --config "$QM_SERVICE_DIR/server.toml" account add | tail -n 1)
[ ${#account_b} = 64 ] || fail "account add gave no key"
# A grant for KEY with the account key BEARER, as its token.
grant_for() {
    curl_tls -X POST -H "Authorization: Bearer $1" --data-binary "{\"key\":\"$2\"}" "$QM_ROAD_URL/v1/vpn/grant" |
        node -e 'let t = ""; process.stdin.on("data", (d) => (t += d));
                 process.stdin.on("end", () => console.log(JSON.parse(t).grant || ""));'
}
# An encapsulation key the tunnel server takes (every coefficient zero is one).
kem=$(head -c 1184 /dev/zero | base64 -w 0)
exchange() {  # GRANT: the status, the answer in $scratch/answer
    curl_tls -o "$scratch/answer" -w "%{http_code}" -X POST --data-binary "{\"grant\":\"$1\",\"kem\":\"$kem\"}" "$peers_url"
}
release() { curl_tls -o /dev/null -w "%{http_code}" -X DELETE --data-binary "{\"grant\":\"$1\"}" "$peers_url"; }
server_psk_of() {
    "$QM_ROAD_CONTROL" wg show "$QM_ROAD_INTERFACE" preshared-keys | awk -v key="$1" '$1 == key { print $2 }'
}
carries() {
    for _ in 1 2 3 4 5; do answers 10.66.4.1 && answers "$QM_ROAD_OUTSIDE" && return 0; done
    return 1
}
taken='"error":"this key already has a place here that another grant made"'

# A's client, connected with account A.
[ "$("$road_client" "$QM_ROAD_URL" connect)" = up ] || fail "A's client did not connect"
carries || fail "A's tunnel carries nothing"
key_a=$(wg show Quillmere public-key)
psk_a=$(wg show Quillmere preshared-keys | cut -f2)
[ "$(server_psk_of "$key_a")" = "$psk_a" ] || fail "the server holds another key for A than A does"

# B asks for A's key: the service signs (it cannot know whose key it is), the tunnel server refuses.
grant_b=$(grant_for "$account_b" "$key_a")
[ -n "$grant_b" ] || fail "B got no grant"
[ "$(exchange "$grant_b")" = 409 ] || fail "B's exchange for A's key was not refused: $(cat "$scratch/answer")"
grep -qF "$taken" "$scratch/answer" || fail "B's refusal said $(cat "$scratch/answer")"
[ "$(release "$grant_b")" = 200 ] || fail "B's release was not answered 200"
[ "$(server_psk_of "$key_a")" = "$psk_a" ] || fail "B's exchange or release changed or removed A's peer"
carries || fail "A's tunnel stopped carrying after B's exchange and release"
echo "B neither took nor removed A's place"

# A's own grant for a key of its own: its exchange again gets the same place with a new key;
# B cannot take that one either; A's release removes it.
key_own=$(wg genkey | wg pubkey)
grant_a=$(grant_for "$QM_ROAD_ACCOUNT" "$key_own")
[ "$(exchange "$grant_a")" = 200 ] || fail "A's exchange was refused: $(cat "$scratch/answer")"
first=$(cat "$scratch/answer")
first_psk=$(server_psk_of "$key_own")
[ "$(exchange "$grant_a")" = 200 ] || fail "A's second exchange with the same grant was refused: $(cat "$scratch/answer")"
address() { node -e 'console.log(JSON.parse(process.argv[1]).address)' "$1"; }
[ "$(address "$first")" = "$(address "$(cat "$scratch/answer")")" ] || fail "A's retry got another place"
[ "$(server_psk_of "$key_own")" != "$first_psk" ] || fail "A's retry kept the old preshared key"
[ "$(exchange "$(grant_for "$account_b" "$key_own")")" = 409 ] || fail "B took A's second place"
retried_psk=$(server_psk_of "$key_own")
[ "$(release "$grant_a")" = 200 ] || fail "A's release was not answered 200"
[ -z "$(server_psk_of "$key_own")" ] || fail "A's release with its own grant left the peer"
echo "A's grant repeated its exchange and released its place"

# A walks away: its client releases with its own grant, and the peer goes.
[ "$("$road_client" "$QM_ROAD_URL" walk-away)" = down ] || fail "A did not walk away"
[ -z "$(server_psk_of "$key_a")" ] || fail "A's walking away left its peer on the server"

# No preshared key that was given and released is in any file of the state folder, as base64 or
# as its 32 bytes.
for psk in "$psk_a" "$first_psk" "$retried_psk"; do
    [ -n "$psk" ] || fail "a preshared key was not read"
    python3 - "$state" "$psk" <<'END' || fail "a released preshared key is still on disk under $state"
import base64, os, sys
folder, text = sys.argv[1], sys.argv[2]
wanted = [text.encode(), base64.b64decode(text)]
for root, _, names in os.walk(folder):
    for name in names:
        data = open(os.path.join(root, name), "rb").read()
        for bytes_ in wanted:
            if bytes_ in data:
                sys.exit(f"{os.path.join(root, name)} holds it")
END
done
ls "$state" | grep -q peers.db || fail "the state folder holds no peer store: the check above saw nothing"
echo "no released preshared key is left on disk"

# TLS: 1.2 with an AEAD cipher is taken, CBC with SHA-1 is not.
tls12() { curl_tls -o /dev/null -w "%{http_code}" --tls-max 1.2 --ciphers "$1" https://192.0.2.1:8444/health || true; }
[ "$(tls12 ECDHE-ECDSA-AES128-GCM-SHA256)" = 200 ] || fail "TLS 1.2 with AES-GCM was refused"
[ "$(tls12 ECDHE-ECDSA-CHACHA20-POLY1305)" = 200 ] || fail "TLS 1.2 with ChaCha20 was refused"
[ "$(tls12 ECDHE-ECDSA-AES128-SHA)" = 000 ] || fail "TLS 1.2 with CBC and SHA-1 was taken"
[ "$(tls12 ECDHE-ECDSA-AES256-SHA384)" = 000 ] || fail "TLS 1.2 with CBC was taken"
echo "the tunnel server speaks TLS 1.2 only with AEAD ciphers"

! grep -qF "$account_b" "$QM_SERVICE_DIR/server.log" || fail "an account key is in the log"
! grep -qF "$key_a" "$QM_SERVICE_DIR/server.log" || fail "a client's public key is in the log"
log_secrets+=("$account_b" "$key_a")
logs_hold_nothing "$QM_SERVICE_DIR/server.log" "$QM_SERVICE_DIR/unbound.log" "$client_log"
echo "a place belongs to the grant that made it"
