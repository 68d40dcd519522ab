#!/usr/bin/env bash
# The seal key in a real GNOME Keyring, in a D-Bus session of the test's own, unlocked with a test
# password: a key file from a session without a keyring moves in at its first use, with nothing
# sealed lost, and the file is shredded; later runs (a restart) seal and unseal through the
# keyring alone; walking away deletes the item. Without a session bus the file serves, as before,
# and beside a keyring that answers but will not store the file stays the key.
#   keyring_test.sh SEAL_PROBE
set -euo pipefail
probe=$1
source "$(cd "$(dirname "$0")/../support" && pwd)/test_session.sh"
export HOME=$scratch/home XDG_DATA_HOME=$scratch/home/.local/share XDG_CONFIG_HOME=$scratch/home/.config
mkdir -p "$HOME"
key_file=$XDG_CONFIG_HOME/Quillmere/seal-key
# GLib keeps its type system and bus connection to the process's end.
export ASAN_OPTIONS=detect_leaks=0

# No session bus: the key is a file, as on a server.
unset DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR
"$probe" seal "sealed without a keyring" "$scratch/first" || fail "no seal without a keyring"
[ "$(stat -c %a "$key_file")" = 600 ] || fail "the key file is not the user's alone"

# A keyring that answers but will not store: started, never unlocked, so it has no collection to
# store in (and, with no display, no prompt to make one). The file stays the key, whole, through
# every run: what it sealed opens each time, and so does what is sealed now.
cat >"$scratch/refusing-session" <<'SESSION'
set -euo pipefail
probe=$1 scratch=$2 key_file=$3
fail() { echo "FAILED: $*" >&2; exit 1; }
gnome-keyring-daemon --start --components=secrets >/dev/null 2>"$scratch/refusing.err"
! printf probe | secret-tool store --label probe xdg:schema org.quillmere.Probe 2>/dev/null ||
    fail "the keyring stored an item: it was meant to refuse"
key=$(sha256sum <"$key_file")
for run in 1 2; do
    [ "$("$probe" unseal "$scratch/first")" = "sealed without a keyring" ] ||
        fail "run $run: the file key's bead did not open beside a keyring that refuses to store"
    [ "$({ sha256sum <"$key_file"; } 2>/dev/null)" = "$key" ] ||
        fail "run $run: the key file was shredded or changed, though the keyring stored no key"
done
"$probe" seal "sealed beside a refusing keyring" "$scratch/refused" || fail "no seal beside a refusing keyring"
[ "$("$probe" unseal "$scratch/refused")" = "sealed beside a refusing keyring" ] ||
    fail "what was sealed beside a refusing keyring did not open"
[ "$(sha256sum <"$key_file")" = "$key" ] || fail "sealing beside a refusing keyring changed the key file"
echo "refusing keyring: the file key stayed and served"
SESSION
env -u DISPLAY -u WAYLAND_DISPLAY dbus-run-session -- bash "$scratch/refusing-session" "$probe" "$scratch" "$key_file" ||
    fail "beside a keyring that refuses to store (daemon: $(cat "$scratch/refusing.err" 2>/dev/null))"

cat >"$scratch/in-session" <<'SESSION'
set -euo pipefail
probe=$1 scratch=$2 key_file=$3
fail() { echo "FAILED: $*" >&2; exit 1; }
printf 'quillmere-test-password' |
    gnome-keyring-daemon --unlock --components=secrets >"$scratch/keyring.env" 2>"$scratch/keyring.err"
item() { secret-tool search --all xdg:schema org.quillmere.SealKey 2>&1; }
[ -z "$(item)" ] || fail "the keyring already holds a key"

# The first use moves the file key in: what it sealed still opens, and the file is gone.
[ "$("$probe" unseal "$scratch/first")" = "sealed without a keyring" ] || fail "the file key's bead did not open"
[ ! -e "$key_file" ] || fail "the key file stayed beside the data"
[ ! -e "$(dirname "$key_file")" ] || fail "the key's empty folder stayed"
grep -q "label = Quillmere seal key" <<<"$(item)" || fail "no item named Quillmere seal key: $(item)"

# Later runs seal and open through the keyring alone, the moved key's bead too.
"$probe" seal "sealed in the keyring" "$scratch/second" || fail "no seal through the keyring"
[ ! -e "$key_file" ] || fail "a key file was made beside the keyring's key"
[ "$("$probe" unseal "$scratch/second")" = "sealed in the keyring" ] || fail "the keyring's bead did not open"
[ "$("$probe" unseal "$scratch/first")" = "sealed without a keyring" ] || fail "the moved key's bead no longer opens"
[ "$("$probe" unseal "$scratch/refused")" = "sealed beside a refusing keyring" ] ||
    fail "what was sealed beside a refusing keyring no longer opens"

# Walking away deletes the item; nothing sealed opens after.
"$probe" forget || fail "forgetting the key said something stayed"
[ -z "$(item)" ] || fail "the keyring still holds the key: $(item)"
! "$probe" unseal "$scratch/second" >/dev/null || fail "a bead opened after the key was forgotten"
echo "keyring: moved in, used, deleted"
SESSION
dbus-run-session -- bash "$scratch/in-session" "$probe" "$scratch" "$key_file" ||
    fail "in the keyring's session (daemon: $(cat "$scratch/keyring.err" 2>/dev/null))"
