#!/usr/bin/env bash
# Strict blocking on the real quillmere-server (with-road --server), whose exit loaded the road's
# blocklist into the tunnel's resolver at start: with strict on the client's resolver is
# 10.66.4.1, which through the tunnel refuses the names of the list and every name under them;
# with strict off it is the place's own, which answers them; a name the list does not hold is
# answered both ways, over UDP and TCP, and the client's watch is heard either way. The exit's health and the
# service's exits say whether a list is loaded; "quillmere-server blocklist" loads another one
# (an empty one: nothing refused, and the exits say so), and refuses a bad one by its line.
#   with-road --server QUILLMERE_SERVER strict_road_test.sh ROAD_CLIENT QUILLMERE_SERVER
set -eEuo pipefail
road_client=$1
program=$2
source "$(cd "$(dirname "$0")" && pwd)/road_session.sh"
trap 'echo "FAILED at line $LINENO" >&2' ERR
on_fail() {
    echo "--- server log"
    cat "$QM_SERVICE_DIR/server.log" || true
    echo "--- resolver log"
    cat "$QM_SERVICE_DIR/unbound.log" || true
}
# ask_tcp RESOLVER NAME: the answer's code (NOERROR, REFUSED, ...) to a question asked over TCP.
ask_tcp() {
    node -e '
        const [server, name] = process.argv.slice(1);
        const labels = name.split(".").map((l) => Buffer.concat([Buffer.from([l.length]), Buffer.from(l)]));
        const question = Buffer.concat([Buffer.from([0x51, 0x4d, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0]), ...labels,
                                        Buffer.from([0, 0, 1, 0, 1])]);
        const socket = require("node:net").connect(53, server, () =>
            socket.write(Buffer.concat([Buffer.from([0, question.length]), question])));
        let got = Buffer.alloc(0);
        socket.setTimeout(4000, () => { console.log("no answer"); socket.destroy(); });
        socket.on("error", (e) => console.log(e.code));
        socket.on("data", (d) => {
            got = Buffer.concat([got, d]);
            if (got.length < 2 || got.length < 2 + got.readUInt16BE(0)) return;
            console.log(["NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP", "REFUSED"][got[5] & 15] ?? got[5] & 15);
            socket.destroy();
        });' "$1" "$2"
}
# The exit's health, from the second client's namespace: the first one's kill switch lets nothing
# but WireGuard reach the tunnel server's address.
blocked_names() {
    ip netns exec "$QM_ROAD_CLIENT2" curl -s --cacert "$QM_SERVICE_DIR/authority.pem" https://192.0.2.1:8444/health |
        node -e 'let t = ""; process.stdin.on("data", (d) => (t += d));
                 process.stdin.on("end", () => console.log(JSON.parse(t).blocklist));'
}
exits_say() {  # WANTED: the exits' blocklist member, as the service last heard its exit
    [ "$(curl -s --cacert "$QM_SERVICE_DIR/authority.pem" "$QM_ROAD_URL/v1/vpn/exits" |
        node -e 'let t = ""; process.stdin.on("data", (d) => (t += d));
                 process.stdin.on("end", () => console.log(JSON.parse(t).exits[0].blocklist));')" = "$1" ]
}
connect() {  # STRICT (1 or 0)
    [ "$(QM_ROAD_STRICT=$1 "$road_client" "$QM_ROAD_URL" connect)" = up ] || fail "connect did not say up"
}
disconnect() { [ "$("$road_client" "$QM_ROAD_URL" disconnect)" = down ] || fail "disconnect did not say down"; }
# The resolver the client's tunnel was last given, as its resolvconf was told.
given_resolver() { awk '/^nameserver/ { last = $2 } END { print last }' "$QM_ROAD_RESOLVER"; }
load() { "$program" --config "$QM_SERVICE_DIR/server.toml" blocklist "$@"; }
blocked=vendor.quillmere.test
under=telemetry.vendor.quillmere.test
free=road.quillmere.test

[ "$(blocked_names)" = 2 ] || fail "the exit's health says $(blocked_names) names refused, not the list's 2"
wait_for 15 exits_say true || fail "the service's exits do not say that the exit has a blocklist"

connect 1
[ "$(given_resolver)" = 10.66.4.1 ] || fail "with strict on the tunnel was given the resolver $(given_resolver)"
for name in "$blocked" "$under" also-blocked.quillmere.test; do
    [ "$(resolve 10.66.4.1 "$name")" = EREFUSED ] || fail "with strict on $name was answered: $(resolve 10.66.4.1 "$name")"
done
[ "$(resolve 10.66.4.1 "$free")" = "$QM_ROAD_OUTSIDE" ] || fail "with strict on $free was not answered"
[ "$(ask_tcp 10.66.4.1 "$under")" = REFUSED ] || fail "with strict on $under was answered over TCP: $(ask_tcp 10.66.4.1 "$under")"
[ "$(ask_tcp 10.66.4.1 "$free")" = NOERROR ] || fail "with strict on $free was not answered over TCP"
[ "$("$road_client" "$QM_ROAD_URL" carries)" = carries ] || fail "with strict on the watch heard nothing"
disconnect
echo "strict on: the list's names and the names under them are refused through the tunnel, the others answered"

connect 0
open=$(given_resolver)
[[ "$open" == 10.66.* ]] && [ "$open" != 10.66.4.1 ] || fail "with strict off the tunnel was given the resolver $open"
for name in "$blocked" "$under" "$free"; do
    [ "$(resolve "$open" "$name")" = "$QM_ROAD_OUTSIDE" ] || fail "with strict off $name was not answered: $(resolve "$open" "$name")"
done
[ "$(resolve "$open" also-blocked.quillmere.test)" = ENOTFOUND ] || fail "the open resolver refused a name it has no answer for"
[ "$(ask_tcp "$open" "$under")" = NOERROR ] || fail "with strict off $under was not answered over TCP: $(ask_tcp "$open" "$under")"
# The watch asks 10.66.4.1 whatever the switch; the place's resolver answers localhost too.
[ "$(ask_tcp "$open" localhost)" = NOERROR ] || fail "the place's resolver did not answer localhost"
[ "$("$road_client" "$QM_ROAD_URL" carries)" = carries ] || fail "with strict off the watch heard nothing"
echo "strict off: the place's resolver $open answers every name"

# Another list, loaded by the command while the tunnel is up: an empty one refuses nothing, and
# the exits say so at the service's next poll.
: >"$scratch/empty"
chmod 644 "$scratch/empty"
load "$scratch/empty" | grep -q "now refuses the 0 names" || fail "the empty list was not loaded"
[ "$(resolve 10.66.4.1 "$blocked")" = "$QM_ROAD_OUTSIDE" ] || fail "with no list 10.66.4.1 still refuses $blocked"
[ "$(blocked_names)" = 0 ] || fail "with no list the exit's health says $(blocked_names) names"
wait_for 25 exits_say false || fail "with no list the service's exits still say the exit has a blocklist"
printf 'a.example\nnot a name\n' >"$scratch/bad"
chmod 644 "$scratch/bad"
said=$(load "$scratch/bad" 2>&1) && fail "a bad list was loaded"
[[ "$said" == *"line 2 of $scratch/bad: \"not\" is neither a name alone nor an address followed by names"* ]] ||
    fail "a bad list was refused with: $said"
[ "$(blocked_names)" = 0 ] || fail "a refused list changed what the resolver refuses"
load | grep -q "now refuses the 2 names of $QM_SERVICE_DIR/blocklist" || fail "the configured list was not loaded again"
[ "$(resolve 10.66.4.1 "$under")" = EREFUSED ] || fail "the list loaded again refuses nothing"
wait_for 25 exits_say true || fail "the service's exits do not say that the list is back"
disconnect
echo "the command loads a list, an empty one, and refuses a bad one by its line"

logs_hold_nothing "$QM_SERVICE_DIR/server.log" "$QM_SERVICE_DIR/unbound.log" "$client_log"
echo "strict blocking blocks"
