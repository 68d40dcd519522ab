#!/usr/bin/env bash
# Measures, on the client side of with-road --server, the longest gap in answers to pings every
# 100 ms while the server's clock (libfaketime) crosses midnight UTC and its first sweep of the new
# day runs: the day's turn as a tunnel left on sees it. A benchmark: nothing here passes or fails
# on the figure (the goal is at most 1 s).
#   with-road --server QUILLMERE_SERVER day_turn_bench.sh ROAD_CLIENT
set -euo pipefail
road_client=$1
source "$(cd "$(dirname "$0")" && pwd)/road_session.sh"

server_clock_before_midnight 20 >/dev/null
mark_server_log
[ "$("$road_client" "$QM_ROAD_URL" connect)" = up ] || fail "connect did not say up"
wait_for 20 answers 10.66.4.1 || fail "nothing went through the tunnel"
pings_start 0.1
# Whatever the sweep did with the place, ten seconds of pings after it.
wait_for 150 server_swept_past_day || fail "the server did not sweep after midnight on its clock"
sleep 10
pings_stop
echo "day's turn: $(grep -c ' bytes from ' "$scratch/pings") answers to pings every 100 ms," \
    "the longest gap $gap ms (goal: at most 1000 ms)"
