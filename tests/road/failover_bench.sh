#!/usr/bin/env bash
# Measures, on the client side of with-road --server, the longest gap in answers to pings every
# 100 ms when the tunnel server the program left on is using is killed for good and the program
# moves onto its standby on the exit's other tunnel server (second_tunnel_server.sh). A benchmark:
# nothing here passes or fails on the figure (the goal is at most 30 s).
#   with-road --server QUILLMERE_SERVER failover_bench.sh ROAD_CLIENT QUILLMERE_SERVER
set -euo pipefail
road_client=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/road_session.sh"
source "$here/second_tunnel_server.sh"

second_server_start "$2"
on_second_with_standby
second_server_killed_under_pings 0.1
echo "failover: $(grep -c ' bytes from ' "$scratch/pings") answers to pings every 100 ms," \
    "the longest gap $gap ms (goal: at most 30000 ms)"
