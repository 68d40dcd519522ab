#!/usr/bin/env bash
# The program's web view stays on its page: a script's navigation elsewhere, a form sent
# elsewhere and a new window are refused (a dropped link or file is a navigation of the same
# kind): a listener on the loopback address they lead to never hears from the view, and the page
# is still there, whole, at the end.
#   navigation_test.sh NAVIGATION_PROBE
set -euo pipefail
probe=$1
source "$(cd "$(dirname "$0")/../support" && pwd)/x_session.sh"
start_display
# GTK and fontconfig keep what they load for the life of the process, which LeakSanitizer counts.
export ASAN_OPTIONS=detect_leaks=0 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
export HOME=$scratch XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache
python3 -u -m http.server --bind 127.0.0.1 --directory "$scratch" 0 >"$scratch/listener" 2>&1 &
pids+=($!)
wait_for 10 grep -q "Serving HTTP" "$scratch/listener" || fail "the listener did not start"
port=$(grep -o 'port [0-9]*' "$scratch/listener" | grep -o '[0-9]*')
curl -s -o /dev/null "http://127.0.0.1:$port/check" || fail "the listener does not answer"
status=0
timeout 120 "$probe" "http://127.0.0.1:$port" >"$scratch/reports" 2>"$scratch/errors" || status=$?
reports=$(cat "$scratch/reports")
heard=$(grep -c 'GET /' "$scratch/listener" || true)
[ "$heard" = 1 ] || fail "the view reached the listener:"$'\n'"$(grep 'GET /' "$scratch/listener")"
! grep -q 'new window' <<<"$reports" || fail "a new window was opened"
[ "$status" = 0 ] || fail "the probe ended with $status: $(tail -5 "$scratch/errors")"
grep -q '^\["page about:blank"\]$' <<<"$reports" || fail "the page did not load:"$'\n'"$reports"
grep -q '^\["still about:blank probe"\]$' <<<"$reports" || fail "the page was led away:"$'\n'"$reports"
echo "$reports"
