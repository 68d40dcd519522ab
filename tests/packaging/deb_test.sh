#!/usr/bin/env bash
# The Debian package: lintian finds no error and no warning; apt resolves its dependencies as on
# a machine with nothing installed; unpacked into a scratch root, the program starts from there
# under Xvfb, finds its library beside itself and shows its window; the service chosen at install
# is kept, and one the program cannot use stops it with its sentence.
#   deb_test.sh PACKAGE.deb X_WINDOW SCREENSHOT_FOLDER
set -euo pipefail
deb=$1
x_window=$2
shots=$3

source "$(cd "$(dirname "$0")/../support" && pwd)/x_session.sh"

# What is in it, and what it asks of the system.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' > "$scratch/files"
for path in /usr/lib/quillmere/quillmere /usr/lib/quillmere/libwebview.so.0.12 /usr/bin/quillmere \
            /usr/lib/quillmere/quillmere-tunnel-helper \
            /usr/share/polkit-1/actions/org.quillmere.tunnel.policy \
            /usr/share/applications/quillmere.desktop /usr/share/doc/quillmere/copyright \
            /usr/share/man/man1/quillmere.1.gz \
            /usr/share/icons/hicolor/16x16/apps/quillmere.png \
            /usr/share/icons/hicolor/256x256/apps/quillmere.png; do
    grep -qx "$path" "$scratch/files" || fail "the package lacks $path"
done
# The helper runs as root: root's own, writable by nobody else; and a removal takes the tunnel down.
helper=$(dpkg-deb -c "$deb" | grep '\./usr/lib/quillmere/quillmere-tunnel-helper$' || true)
[[ "$helper" == "-rwxr-xr-x root/root "* ]] || fail "the tunnel helper is not root's 0755: $helper"
prerm=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./prerm)
[[ "$prerm" == *"quillmere-tunnel-helper down"* ]] || fail "no prerm that takes the tunnel down"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libgtk-4-1 libwebkitgtk-6.0-4 libgcrypt20 libcurl4 libstdc++6 libc6; do
    [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = 'wireguard-tools, openresolv | resolvconf, pkexec, nftables' ] ||
    fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"

# The service chosen at install: the postinst keeps QUILLMERE_SERVICE_HOST in a file of root's,
# refuses anything but a host name, and a purge forgets it (in an /etc of the test's own).
dpkg-deb -e "$deb" "$scratch/control"
with_etc=$(cd "$(dirname "$0")/../support" && pwd)/with-private-etc
"$with_etc" sh -c '
    fail() { echo "$*" >&2; exit 1; }
    QUILLMERE_SERVICE_HOST="bad host/../x" "$1/postinst" configure 2>/dev/null &&
        fail "the postinst took bad host/../x"
    [ ! -e /etc/quillmere/client.toml ] || fail "the postinst wrote a host it refused"
    "$1/postinst" configure || fail "the postinst failed with no host chosen"
    [ ! -e /etc/quillmere/client.toml ] || fail "the postinst chose a host nobody named"
    QUILLMERE_SERVICE_HOST=vpn.chosen.example "$1/postinst" configure || fail "the postinst failed"
    [ "$(stat -c "%U %a" /etc/quillmere/client.toml)" = "root 644" ] ||
        fail "client.toml is not root'"'"'s 0644: $(stat -c "%U %a" /etc/quillmere/client.toml)"
    grep -qx "service_host = \"vpn.chosen.example\"" /etc/quillmere/client.toml ||
        fail "client.toml: $(cat /etc/quillmere/client.toml)"
    "$1/postinst" configure && grep -q vpn.chosen.example /etc/quillmere/client.toml ||
        fail "a reinstall with no host chosen lost the choice"
    "$1/postrm" remove && [ -e /etc/quillmere/client.toml ] || fail "a removal forgot the choice"
    "$1/postrm" purge && [ ! -e /etc/quillmere ] || fail "a purge left /etc/quillmere"
' sh "$scratch/control" || fail "the service chosen at install is not kept as it should be"
[ ! -e /etc/quillmere ] || fail "the test wrote into this machine's /etc"

# lintian: no errors and no warnings (notes are printed for the reader).
lintian --fail-on error,warning --allow-root --tag-display-limit 0 "$deb" || fail "lintian found errors or warnings"

# apt, told that nothing at all is installed, resolves everything the package needs.
: > "$scratch/status"
apt-get install --simulate -o Dir::State::status="$scratch/status" "$(realpath "$deb")" \
    > "$scratch/apt" 2>&1 || { cat "$scratch/apt"; fail "apt could not resolve the package"; }
grep -q '^Inst quillmere ' "$scratch/apt" || { cat "$scratch/apt"; fail "apt would not install it"; }
echo "apt would install $(grep -c '^Inst ' "$scratch/apt") packages on an empty system"

# Started from the unpacked tree, through /usr/bin's link.
root=$scratch/root
dpkg-deb -x "$deb" "$root"
program=$root/usr/bin/quillmere
real=$root/usr/lib/quillmere/quillmere
ldd "$real" | grep -F "libwebview.so.0.12 => $root/usr/lib/quillmere/libwebview.so.0.12" >/dev/null ||
    fail "the program does not take the library beside it: $(ldd "$real" | grep webview)"

export HOME=$scratch/home XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config
export NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
mkdir -p "$HOME"
start_display

"$program" &
app=$!
pids+=($app)
read -r window width height < <("$x_window" wait Quillmere 60) || fail "no window titled Quillmere"
echo "window $window: ${width} x ${height}"
# The page draws once WebKit is up, which takes a while on a busy machine.
wait_for_page "$window"
sleep 2
"$x_window" shot "$shots/deb-test.png"
echo "screenshot: $shots/deb-test.png ($colours colours)"
[ "$colours" -gt 50 ] || fail "the window looks empty ($colours colours)"
close_window "$window" "$app"
[ "$status" -eq 0 ] || fail "exit status $status after closing"

# A chosen host the program cannot use stops it at start with its sentence, before any request
# and before any window: the built-in host does not stand in for it.
"$with_etc" sh -c 'mkdir -p /etc/quillmere &&
    printf "service_host = \"bad host/../x\"\n" > /etc/quillmere/client.toml &&
    exec env -u DISPLAY "$1"' sh "$program" > /dev/null 2> "$scratch/refused" && status=0 || status=$?
[ "$status" -eq 1 ] || fail "the program ended with status $status on a chosen host it cannot use"
grep -q 'Quillmere could not start: the service host chosen for this computer (/etc/quillmere/client.toml) is not a plain host name' \
    "$scratch/refused" || fail "the program did not say why it would not start: $(cat "$scratch/refused")"
echo ok
