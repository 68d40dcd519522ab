# Sourced by the shell tests that show the program under Xvfb, by the window benchmark and by
# scripts/run: the shared scaffolding of test_session.sh, and `start_display`, which gives the script
# an X display of its own; `wait_for_page` and `close_window` (which use the script's `x_window`)
# watch a window of it.
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/test_session.sh"
start_display() {
    Xvfb -displayfd 3 -screen 0 1024x800x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
    pids+=($!)
    wait_for_file "$scratch/display" || fail "Xvfb gave no display"
    export DISPLAY=:$(head -1 "$scratch/display")
}
# Waits, up to a minute, until WINDOW shows the page rather than an empty surface: a machine that
# renders in software takes its time. Leaves the count of colours in `colours` for the caller.
wait_for_page() {
    colours=0
    for _ in $(seq 120); do
        colours=$("$x_window" colours "$1")
        [ "$colours" -gt 50 ] && return 0
        sleep 0.5
    done
    return 0
}
# Closes WINDOW and waits for the program PID to end; leaves its exit status in `status`.
close_window() {
    "$x_window" close "$1"
    set +e
    wait "$2"
    status=$?
    set -e
}
