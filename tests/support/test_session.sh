# Sourced by every shell test (and by scripts/run): the scaffolding they share.
#   scratch              a folder of the script's own, gone when the script ends, however it ends
#   pids                 processes to stop at the end
#   at_exit COMMAND      one more step for the end, run before the processes are stopped
#   fail SENTENCE        says why the test failed and ends it; a script may define `on_fail` to
#                        show more (a trace, a log) first
#   wait_for SECONDS COMMAND...   true as soon as COMMAND succeeds, false once time runs out
#   wait_for_file FILE [SECONDS]  the same, for FILE to hold something
#   start_test_service FOLDER NAMES [PREFIX...]  the local HTTPS test service (tests/servers),
#                        its certificates made in FOLDER for localhost and NAMES (such as
#                        "IP:192.0.2.1", or ""), run under PREFIX (a namespace, an environment);
#                        returns once it listens, its pid in `service`
#   clone_wine_prefix SHARED      a Wine prefix of the script's own, made of hard links to the
#                        shared one, its wineserver stopped at the end
scratch=$(mktemp -d)
session_shell=$BASHPID
pids=()
exit_steps=()
at_exit() { exit_steps+=("$1"); }
test_session_end() {
    local step pid
    # A background job killed before it became its program still holds these traps.
    [ "$BASHPID" = "$session_shell" ] || return 0
    for step in "${exit_steps[@]}"; do eval "$step" || true; done
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap test_session_end EXIT
trap 'exit 143' TERM INT
# Nothing a test runs reaches the desktop's own keyring; a test that wants one makes its own.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$scratch/no-session-bus

fail() {
    echo "FAILED: $*" >&2
    if declare -F on_fail >/dev/null; then on_fail >&2 || true; fi
    exit 1
}

wait_for() {
    local tenths=$(($1 * 10))
    shift
    for _ in $(seq "$tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
wait_for_file() { wait_for "${2:-10}" test -s "$1"; }

test_services=$(cd "$(dirname "${BASH_SOURCE[0]}")/../servers" && pwd)
start_test_service() {
    local folder=$1
    "$test_services/make-certificates" "$folder" "$2" >/dev/null
    shift 2
    NODE_PATH=${NODE_PATH:-$test_services/../../node_modules} \
        "$@" node "$test_services/service.mjs" "$folder" &
    service=$!
    pids+=("$service")
    service_listening() {
        [ -f "$folder/ports.json" ] || { kill -0 "$service" 2>/dev/null || fail "the test service did not start"; false; }
    }
    wait_for 10 service_listening || fail "the test service did not start in time"
}

clone_wine_prefix() {
    export WINEPREFIX=$scratch/prefix
    cp -al "$1" "$WINEPREFIX"
    # Wine rewrites its registry files in place, so those are copies rather than links.
    for hive in system.reg user.reg userdef.reg; do
        cp --remove-destination "$1/$hive" "$WINEPREFIX/$hive"
    done
    at_exit 'wineserver -k >/dev/null 2>&1'
}
