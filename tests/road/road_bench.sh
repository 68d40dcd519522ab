#!/usr/bin/env bash
# Measures, on the client side of with-road, the time from Client::connect to the first ping
# answered through the tunnel, next to wg-quick up of the same configuration alone, and prints
# their ratio. A benchmark, never a test: nothing here passes or fails on speed.
#   with-road road_bench.sh ROAD_CLIENT [ROUNDS]
set -euo pipefail
road_client=$1
rounds=${2:-5}
scratch=$(mktemp -d)
trap 'shred -u "$scratch"/*.conf 2>/dev/null; rm -rf "$scratch"' EXIT
export HOME=$scratch XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config
configuration=$XDG_DATA_HOME/Quillmere/Quillmere.conf
now() { date +%s%N; }
first_answer() {
    until ping -n -q -c 1 -W 1 "$QM_ROAD_SERVER" >/dev/null 2>&1; do :; done
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The first connect makes the day's key and exchanges for a place; it is measured apart.
start=$(now)
"$road_client" "$QM_ROAD_URL" connect >/dev/null
first_answer
echo "first connect (key, grant, exchange, tunnel): $(( ($(now) - start) / 1000000 )) ms"
(umask 077 && cp "$configuration" "$scratch/Quillmere.conf")
"$road_client" "$QM_ROAD_URL" disconnect >/dev/null

client=()
alone=()
for _ in $(seq "$rounds"); do
    start=$(now)
    "$road_client" "$QM_ROAD_URL" connect >/dev/null
    first_answer
    client+=($(( ($(now) - start) / 1000000 )))
    "$road_client" "$QM_ROAD_URL" disconnect >/dev/null

    start=$(now)
    wg-quick up "$scratch/Quillmere.conf" >/dev/null 2>&1
    first_answer
    alone+=($(( ($(now) - start) / 1000000 )))
    wg-quick down "$scratch/Quillmere.conf" >/dev/null 2>&1
done
c=$(printf '%s\n' "${client[@]}" | median)
a=$(printf '%s\n' "${alone[@]}" | median)
echo "Client::connect to first answer: median $c ms of ${client[*]}"
echo "wg-quick up alone to first answer: median $a ms of ${alone[*]}"
awk -v c="$c" -v a="$a" 'BEGIN { printf "ratio: %.2f\n", c / a }'
