# Sourced by the road tests: the secret the service encapsulated in the last exchange, as it
# recorded it.
exchanged_secret() {
    node -e '
        const lines = require("fs").readFileSync(process.argv[1], "utf8").trim().split("\n");
        const exchange = lines.map(JSON.parse).filter((r) => r.method === "POST" && r.path === "/peers").pop();
        console.log(exchange ? exchange.secret : "");' "$QM_SERVICE_DIR/requests.jsonl"
}
