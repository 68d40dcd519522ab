# Sourced by the tests that run on the client side of with-road: test_session.sh's scaffolding, with
# its scratch folder as the client's home, a capture that is stopped however the test ends, the
# questions the tests ask, and the log check (log_check.sh) with $road_client's standard error kept
# in $client_log.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../support" && pwd)/test_session.sh"
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../support" && pwd)/log_check.sh"
# The client, its standard error kept for the log check.
[ -z "${road_client:-}" ] || road_client=$(client_logged "$road_client")
capture=
at_exit '[ -z "$capture" ] || kill "$capture" 2>/dev/null'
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
