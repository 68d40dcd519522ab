#!/usr/bin/env bash
# The tunnel turned on and off by a user who is not root, through pkexec (here a stand-in, as
# the test has no polkit daemon) and the installed helper, while another program of that same
# user rewrites every configuration it can reach with hook lines, and asks pkexec to run the
# helper on one of its own: no line of it ever runs as root (the file it would make in root's
# /run never appears), and the tunnel that comes up is ours. On a /run the helper's folder was
# not on, the user's program sees the kill switch, and when the link dies, sees it cut off and
# lifts it with one click.
#   with-road attacker_test.sh ROAD_CLIENT FAKE_PKEXEC
set -euo pipefail
road_client=$1
fake_pkexec=$2
helper=$(dirname "$road_client")/quillmere-tunnel-helper
user=nobody
group=$(id -gn "$user")
installed=/usr/lib/quillmere
marker=/run/qm-attacker-$$
source "$(cd "$(dirname "$0")" && pwd)/road_session.sh"
made_folder=
attacker=
undo_installation() {
    set +e
    [ -n "$attacker" ] && kill "$attacker" 2>/dev/null && wait "$attacker" 2>/dev/null
    # Lazily: a helper still running from it must not keep the folder on the host.
    umount -l "$installed" 2>/dev/null
    [ -n "$made_folder" ] && rmdir "$installed"
    rm -rf "$marker"
}
at_exit undo_installation
# Each program of the user's is run through these, which exec it: a background one's pid is its own.
as_user=(setpriv --reuid="$user" --regid="$group" --clear-groups
         env HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
         ASAN_OPTIONS=detect_leaks=0)
as_user() { "${as_user[@]}" "$@"; }
chown "$user:$group" "$scratch"

# The helper where the package puts it, and pkexec: both only in this mount namespace (the
# folder is made empty on the host only if it was not there, and goes again).
[ -d "$installed" ] || { mkdir "$installed"; made_folder=1; }
mount -t tmpfs -o mode=0755 road "$installed"
install -m 0755 "$helper" "$installed/quillmere-tunnel-helper"
install -m 4755 "$fake_pkexec" /usr/local/sbin/pkexec

# The attacker's configuration: a valid tunnel of its own, with every hook wg-quick knows.
key=$(wg genkey)
evil="[Interface]
PrivateKey = $key
Address = 10.9.9.9/32
PreUp = touch $marker
PostUp = touch $marker
PreDown = touch $marker
PostDown = touch $marker

[Peer]
PublicKey = $(wg pubkey <<<"$key")
AllowedIPs = 0.0.0.0/0
Endpoint = 192.0.2.1:51820
"
printf '%s' "$evil" >"$scratch/evil.conf"
cat >"$scratch/attack.sh" <<ATTACK
# Rewrites every configuration this user can reach, where the tunnel ever kept one, as fast as
# it can; once, asks pkexec to run the helper on its own.
evil=\$(cat "$scratch/evil.conf")
/usr/local/sbin/pkexec $installed/quillmere-tunnel-helper up <"$scratch/evil.conf" \
    >"$scratch/attacker-pkexec.out" 2>&1
echo \$? >"$scratch/attacker-pkexec.status"
while :; do
    mkdir -p -m 700 "$scratch/data/Quillmere" 2>/dev/null
    for place in "$scratch/data/Quillmere/Quillmere.conf" "$scratch/data/Quillmere/Quillmere.conf.new" \
                 /run/quillmere/Quillmere.conf /run/wireguard/Quillmere.conf \
                 \$(find "$scratch" /run/quillmere /run/wireguard -name '*.conf*' 2>/dev/null); do
        printf '%s' "\$evil" >"\$place" 2>/dev/null
    done
done
ATTACK
chown "$user:$group" "$scratch/attack.sh" "$scratch/evil.conf"

"${as_user[@]}" bash "$scratch/attack.sh" &
attacker=$!
wait_for_file "$scratch/attacker-pkexec.status" 30 || true
[ ! -e "$marker" ] || fail "a line of the attacker's ran as root, through pkexec and the helper"
[ "$(cat "$scratch/attacker-pkexec.status" 2>/dev/null)" = 2 ] ||
    fail "the helper did not refuse the attacker's configuration: $(cat "$scratch/attacker-pkexec.out")"

[ "$(as_user "$road_client" "$QM_ROAD_URL" connect)" = up ] || fail "connect did not say up"
secret=$(exchanged_secret)
[ -n "$secret" ] && [ "$(wg show Quillmere preshared-keys | cut -f2)" = "$secret" ] ||
    fail "the tunnel does not hold the exchanged key"
ip -4 addr show Quillmere | grep -q 10.9.9.9 && fail "the tunnel has the attacker's address"
[ "$(as_user "$road_client" "$QM_ROAD_URL" state)" = "up blocks" ] ||
    fail "the user's program does not see the kill switch: $(as_user "$road_client" "$QM_ROAD_URL" state)"
# The helper made its folder on a /run that had none: open for reading, root's, its marker
# readable by all; beside it only the record of what up made, root's alone.
[ "$(stat -c '%a %U' /run/quillmere)" = "755 root" ] ||
    fail "the helper's folder is $(stat -c '%a %U' /run/quillmere)"
[ "$(stat -c '%a %U' /run/quillmere/kill-switch)" = "644 root" ] ||
    fail "the kill switch's marker is $(stat -c '%a %U' /run/quillmere/kill-switch)"
[ "$(ls -A /run/quillmere | tr '\n' ' ')" = "kill-switch made " ] ||
    fail "the helper keeps more: $(ls -A /run/quillmere)"
[ "$(stat -c '%a %U' /run/quillmere/made)" = "600 root" ] ||
    fail "the record of what up made is $(stat -c '%a %U' /run/quillmere/made)"
# The link goes as if its WireGuard had died: the user's program sees the block still holding,
# and its one click lifts it.
sleep 1
ip link delete Quillmere
[ "$(as_user "$road_client" "$QM_ROAD_URL" state)" = "up blocks cut-off" ] ||
    fail "with its link gone the user's program says: $(as_user "$road_client" "$QM_ROAD_URL" state)"
[ "$(as_user "$road_client" "$QM_ROAD_URL" disconnect)" = down ] || fail "disconnect did not say down"
[ -z "$(ls -A /run/quillmere)" ] || fail "the helper left files: $(ls -A /run/quillmere)"
sleep 1
kill "$attacker"
wait "$attacker" 2>/dev/null || true
attacker=
[ ! -e "$marker" ] || fail "a line of the attacker's ran as root"
! ip link show Quillmere >/dev/null 2>&1 || fail "the Quillmere interface is still there"
[ -z "$(nft list tables)" ] || fail "firewall tables are left: $(nft list tables)"
logs_hold_nothing "$client_log"
echo "the attacker's hooks never ran as root, and the tunnel was ours"
