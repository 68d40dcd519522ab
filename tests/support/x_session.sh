# Sourced by the shell tests that show the program under Xvfb, and by the window benchmark. The
# scratch folder, and every process added to `pids`, are gone when the script ends, however it
# ends; `fail` says why it failed; `start_display` gives the script an X display of its own.
scratch=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
start_display() {
    Xvfb -displayfd 3 -screen 0 1024x800x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
    [ -s "$scratch/display" ] || fail "Xvfb gave no display"
    export DISPLAY=:$(head -1 "$scratch/display")
}
