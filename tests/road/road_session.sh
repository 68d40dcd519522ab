# Sourced by the tests that run on the client side of with-road: a scratch folder that is the
# client's home, a capture that is stopped however the test ends, the failure message, and the
# questions the tests ask.
scratch=$(mktemp -d)
capture=
cleanup() {
    [ -n "$capture" ] && kill "$capture" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
export HOME=$scratch XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config
# answers HOST [COUNT]: whether the host answers a ping.
answers() { ping -n -q -c "${2:-1}" -W 1 "$1" >/dev/null 2>&1; }
# The secret the service encapsulated in the last exchange, as it recorded it.
exchanged_secret() {
    node -e '
        const lines = require("fs").readFileSync(process.argv[1], "utf8").trim().split("\n");
        const exchange = lines.map(JSON.parse).filter((r) => r.method === "POST" && r.path === "/peers").pop();
        console.log(exchange ? exchange.secret : "");' "$QM_SERVICE_DIR/requests.jsonl"
}
