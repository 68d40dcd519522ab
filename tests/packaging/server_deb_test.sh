#!/usr/bin/env bash
# The server's Debian package: exactly the files it should carry, root's, with their modes; the
# configuration and the resolver drop-in as conffiles, the example configuration readable by the
# program it carries; the units hardened as intended (and systemd's own measure of them); what it
# asks of the system; lintian finds nothing to warn of. Then, as root, a real dpkg install,
# reinstall, removal and purge on a throwaway copy of this machine's root (an overlay in a mount
# namespace of its own: nothing reaches the real root, and no unit is started): two system users,
# one for each role, and their two 0700 state folders are made, each user reads its own folder
# and not the other's, an edited conffile survives the reinstall, a removal keeps the state, a
# purge takes it; systemd-analyze verify finds the installed units sound; unbound's configuration
# with the drop-in is sound on what the package brings. The installed tunnel server, started as its
# unit starts it (user, capability, command, runtime folder) in a network namespace of the test's
# own, refuses an outside interface that is not there, says in one sentence when wireguard-go lacks
# its folder, comes up with it, is named by a removal without systemd, and goes down with SIGTERM.
#   server_deb_test.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
source "$(cd "$(dirname "$0")/../support" && pwd)/x_session.sh"

# Every entry, with its mode and owner: nothing more, nothing less.
dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' | sed 's| \./| /|' | sort -k3 > "$scratch/entries"
cat > "$scratch/wanted" <<'EOF'
-rw-r--r-- root/root /etc/quillmere/blocklist
-rw-r--r-- root/root /etc/quillmere/server.toml
-rw-r--r-- root/root /etc/unbound/unbound.conf.d/quillmere.conf
-rw-r--r-- root/root /lib/systemd/system/quillmere-exit.service
-rw-r--r-- root/root /lib/systemd/system/quillmere-service.service
-rw-r--r-- root/root /lib/systemd/system/quillmere-service.socket
-rwxr-xr-x root/root /usr/sbin/quillmere-server
-rw-r--r-- root/root /usr/share/doc/quillmere-server/changelog.gz
-rw-r--r-- root/root /usr/share/doc/quillmere-server/copyright
-rw-r--r-- root/root /usr/share/man/man8/quillmere-server.8.gz
EOF
grep -v '^d' "$scratch/entries" | sort -k3 | diff -u "$scratch/wanted" - || fail "the package's files differ"
if bad=$(grep '^d' "$scratch/entries" | grep -v '^drwxr-xr-x root/root '); then fail "folders: $bad"; fi
dpkg-deb --ctrl-tarfile "$deb" | tar -tv | awk '$6 ~ /(inst|rm)$/ && $1 != "-rwxr-xr-x" {bad = 1} END {exit bad}' ||
    fail "a maintainer script is not 0755"
[ "$(dpkg-deb -I "$deb" conffiles)" = $'/etc/quillmere/blocklist\n/etc/quillmere/server.toml\n/etc/unbound/unbound.conf.d/quillmere.conf' ] ||
    fail "conffiles: $(dpkg-deb -I "$deb" conffiles)"

# What it asks of the system.
depends=$(dpkg-deb -f "$deb" Depends)
for package in libssl3 libsodium23 libsqlite3-0 libstdc++6 adduser iproute2 wireguard-tools nftables dns-root-data; do
    [[ ", $depends," == *", $package"[\ ,]* ]] || fail "Depends lacks $package: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = unbound ] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
units=$root/lib/systemd/system
# setting UNIT LINE...: each line is in the unit's [Service] part as it stands.
setting() {
    local unit=$1 line
    shift
    for line in "$@"; do
        sed -n '/^\[Service\]/,/^\[/p' "$units/$unit" | grep -qxF -- "$line" || fail "$unit lacks \"$line\""
    done
}
hardening=(NoNewPrivileges=yes ProtectSystem=strict ProtectHome=yes PrivateTmp=yes
           ProtectKernelModules=yes ProtectKernelTunables=yes ProtectControlGroups=yes RestrictNamespaces=yes
           RestrictSUIDSGID=yes MemoryDenyWriteExecute=yes LockPersonality=yes SystemCallArchitectures=native
           SystemCallFilter=@system-service StateDirectoryMode=0700)
# Each role its own user and state folder, and the other's folder out of its sight.
setting quillmere-service.service User=quillmere-service Group=quillmere-service \
    StateDirectory=quillmere-service InaccessiblePaths=-/var/lib/quillmere-exit
setting quillmere-exit.service User=quillmere-exit Group=quillmere-exit \
    StateDirectory=quillmere-exit InaccessiblePaths=-/var/lib/quillmere-service
setting quillmere-service.service "${hardening[@]}" PrivateDevices=yes CapabilityBoundingSet= AmbientCapabilities= PrivateUsers=yes \
    "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6" \
    "ExecStart=/usr/sbin/quillmere-server --config /etc/quillmere/server.toml --role service run"
# The tunnel server may open one device, the tunnel device that wireguard-go needs, and has a
# /run/wireguard of its own, apart from the machine's.
setting quillmere-exit.service DevicePolicy=closed "DeviceAllow=/dev/net/tun rw" RuntimeDirectory=quillmere-exit \
    RuntimeDirectoryMode=0700 BindPaths=/run/quillmere-exit:/run/wireguard
setting quillmere-exit.service "${hardening[@]}" CapabilityBoundingSet=CAP_NET_ADMIN \
    AmbientCapabilities=CAP_NET_ADMIN ReadWritePaths=/proc/sys/net/ipv4/ip_forward \
    "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK" \
    "ExecStart=/usr/sbin/quillmere-server --config /etc/quillmere/server.toml --role exit run" \
    "ExecStartPre=-+/usr/sbin/quillmere-server --config /etc/quillmere/server.toml --role exit blocklist"
# The tunnel server writes no other kernel setting than forwarding, by no other path than these
# (server/tools, the load generator, is not in the package); unbound-control is the blocklist's,
# which the unit runs as root before the tunnel server.
grep -rhoE --exclude-dir=tools '"/(proc|sys)/[^"]*"|"/usr/s?bin/[^"]*"' "$(dirname "$0")/../../server" |
    sort -u > "$scratch/paths"
[ "$(cat "$scratch/paths")" = $'"/proc/sys/net/ipv4/ip_forward"\n"/usr/bin/wg"\n"/usr/bin/wireguard-go"\n"/usr/sbin/ip"\n"/usr/sbin/nft"\n"/usr/sbin/unbound-control"' ] ||
    fail "the server reaches paths its unit was not made for: $(tr '\n' ' ' < "$scratch/paths")"
# systemd's own measure, where this systemd can take a unit file as it stands: below 2 of 10.
if systemd-analyze security --help 2>/dev/null | grep -q -- --offline; then
    for unit in quillmere-service.service quillmere-exit.service; do
        (cd "$units" && systemd-analyze security --offline=true --threshold=20 --no-pager "$unit") > "$scratch/security" ||
            { tail -3 "$scratch/security"; fail "$unit is exposed more than 2.0"; }
        grep 'Overall exposure' "$scratch/security"
    done
fi

# The example configuration is one the program reads: checking it stops at the first file it
# names that this machine lacks, not at the text.
sed -i 's|^service_public_key = .*|service_public_key = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="|' \
    "$root/etc/quillmere/server.toml"
for role in service exit; do
    if out=$("$root/usr/sbin/quillmere-server" --config "$root/etc/quillmere/server.toml" --role "$role" check 2>&1); then
        fail "the example was taken as it stands"
    fi
    [[ "$out" == *"/etc/quillmere/tls/$role/fullchain.pem"* ]] ||
        fail "checking the example as $role: $out"
done

# The starting blocklist is one the program loads whole: its zones are written (beside a resolver
# configuration of the test's own, whose control answers nowhere, so that no unbound of this
# machine is touched) and each of its names is refused.
mkdir "$scratch/resolver"
printf 'remote-control:\n    control-interface: %s\n' "$scratch/resolver/none.sock" >"$scratch/resolver/unbound.conf"
sed -e '/^\[service\]/,/^\[exit\]/{/^\[exit\]/!d}' -e 's|^service_public_key = .*|service_public_key = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="|' \
    -e "s|^blocklist = .*|blocklist = \"$root/etc/quillmere/blocklist\"|" \
    -e "s|^# resolver = .*|resolver = \"$scratch/resolver/unbound.conf\"|" \
    "$root/etc/quillmere/server.toml" >"$scratch/list.toml"
listed=$(grep -c '^[a-z]' "$root/etc/quillmere/blocklist")
out=$("$root/usr/sbin/quillmere-server" --config "$scratch/list.toml" blocklist 2>&1) &&
    fail "unbound was reloaded, though none answers: $out"
[[ "$out" == *"the blocklist's $listed names are written to $scratch/resolver/quillmere-strict.conf, but unbound did not read them again"* ]] ||
    fail "the starting blocklist was not loaded: $out"
[ "$(grep -c 'always_refuse$' "$scratch/resolver/quillmere-strict.conf")" = "$listed" ] || fail "not every name is refused"

lintian --fail-on error,warning --allow-root --tag-display-limit 0 "$deb" || fail "lintian found errors or warnings"

# A real install on a throwaway copy of the root, as root only.
if [ "$(id -u)" -ne 0 ]; then
    echo "not root: the install on a copy of the root is left out"
    exit 0
fi
cp "$deb" "$scratch/package.deb"
# The tunnel server is started below in a network namespace of this test's own (its WireGuard
# interface deleted before the namespace, whatever is left in it stopped).
netns=qm-pkg-exit-$$
interface=qmpkg$$
ip netns add "$netns"
at_exit 'ip -n "$netns" link del "$interface" 2>/dev/null; kill $(ip netns pids "$netns") 2>/dev/null; ip netns del "$netns"'
ip -n "$netns" link set lo up
unshare --mount --propagation private bash -euo pipefail -s "$scratch" "$netns" "$interface" <<'EOF'
scratch=$1 netns=$2 interface=$3
fail() { echo "FAILED: $*" >&2; exit 1; }
layer=$scratch/layer
mkdir -p "$layer"
mount -t tmpfs tmpfs "$layer"
mkdir "$layer/upper" "$layer/work" "$layer/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$layer/upper,workdir=$layer/work" "$layer/root"
mount --rbind /dev "$layer/root/dev"
mount -t proc proc "$layer/root/proc"
# No systemd is running in there: the scripts must not reach it.
mount -t tmpfs -o mode=0755 tmpfs "$layer/root/run"
mount -t tmpfs tmpfs "$layer/root/tmp"
cp "$scratch/package.deb" "$layer/root/tmp/"
inside() { chroot "$layer/root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }

for role in service exit; do
    ! inside getent passwd "quillmere-$role" >/dev/null || fail "this machine has a user quillmere-$role already"
done
inside dpkg -i /tmp/package.deb > "$scratch/dpkg" 2>&1 || { cat "$scratch/dpkg"; fail "dpkg could not install it"; }
for role in service exit; do
    user=quillmere-$role
    inside getent passwd "$user" | grep -q ":/var/lib/$user:/usr/sbin/nologin$" || fail "no system user $user"
    [ "$(inside stat -c '%a %U %G' "/var/lib/$user")" = "700 $user $user" ] ||
        fail "state folder of $user: $(inside stat -c '%a %U %G' "/var/lib/$user")"
done
[ "$(inside id -u quillmere-service)" != "$(inside id -u quillmere-exit)" ] || fail "the two roles share a user"
# Each role's key where its unit keeps it, written as that user; each user reads its own and
# cannot read the other's (nor list the other's folder).
inside runuser -u quillmere-service -- sh -c 'umask 077 && echo signing > /var/lib/quillmere-service/signing.key' ||
    fail "the service's user cannot write its own folder"
inside runuser -u quillmere-exit -- sh -c 'umask 077 && echo wireguard > /var/lib/quillmere-exit/wireguard.key' ||
    fail "the tunnel server's user cannot write its own folder"
[ "$(inside runuser -u quillmere-service -- cat /var/lib/quillmere-service/signing.key)" = signing ] ||
    fail "the service's user cannot read its own key"
[ "$(inside runuser -u quillmere-exit -- cat /var/lib/quillmere-exit/wireguard.key)" = wireguard ] ||
    fail "the tunnel server's user cannot read its own key"
! inside runuser -u quillmere-service -- cat /var/lib/quillmere-exit/wireguard.key 2>/dev/null ||
    fail "the service's user reads the tunnel server's WireGuard key"
! inside runuser -u quillmere-exit -- cat /var/lib/quillmere-service/signing.key 2>/dev/null ||
    fail "the tunnel server's user reads the service's signing key"
! inside runuser -u quillmere-exit -- ls /var/lib/quillmere-service 2>/dev/null ||
    fail "the tunnel server's user lists the service's folder"
# systemd reads the units as installed, with every program they name in its place.
inside systemd-analyze verify --man=no /lib/systemd/system/quillmere-service.service \
    /lib/systemd/system/quillmere-service.socket /lib/systemd/system/quillmere-exit.service ||
    fail "systemd-analyze verify found faults in the installed units"
inside dpkg-query -W -f='${Conffiles}\n' quillmere-server | grep -q '/etc/quillmere/server.toml [0-9a-f]\{32\}' ||
    fail "dpkg registered no conffile"
echo 'kept = "the operator'"'"'s"' | inside tee -a /etc/quillmere/server.toml >/dev/null

inside dpkg -i --force-confold /tmp/package.deb > "$scratch/dpkg" 2>&1 || { cat "$scratch/dpkg"; fail "the reinstall failed"; }
inside grep -q "operator's" /etc/quillmere/server.toml || fail "the reinstall replaced the edited configuration"

# The resolver the package configures starts on what the package brings: unbound, with its own
# configuration and the drop-in, validates with the root trust anchor that dns-root-data carries.
if inside test -x /usr/sbin/unbound; then
    inside /usr/libexec/unbound-helper root_trust_anchor_update >/dev/null
    inside unbound-checkconf > "$scratch/unbound" 2>&1 || { cat "$scratch/unbound"; fail "unbound would not start with the drop-in"; }
    echo "unbound: $(cat "$scratch/unbound")"
else
    echo "unbound is not installed here: its start is not checked"
fi

# The tunnel server started exactly as its unit starts it: its user, group and capability, its
# command line, its runtime folder seen as /run/wireguard, in the test's network namespace.
unit=$layer/root/lib/systemd/system/quillmere-exit.service
value() { sed -n "s/^$1=//p" "$unit" | tail -n 1; }
user=$(value User) group=$(value Group) capability=$(value AmbientCapabilities)
[ "$(value CapabilityBoundingSet)" = "$capability" ] || fail "the unit bounds other capabilities than it grants"
capability=${capability#CAP_}
capability=${capability,,}
read -r -a command <<<"$(value ExecStart)"
# Each step execs the next, so that a program started in the background has the pid of $!.
as_unit=(ip netns exec "$netns" chroot "$layer/root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin
         setpriv --reuid="$user" --regid="$group" --init-groups --inh-caps="+$capability"
         --ambient-caps="+$capability" --bounding-set="-all,+$capability" --no-new-privs)
# A Debian machine's udev makes the tunnel device open to all (the capability guards it); this
# machine's may be root's alone, so the namespace gets one as udev makes it.
if [ "$(stat -c %a /dev/net/tun)" != 666 ]; then
    mknod -m 0666 "$layer/tun" c 10 200
    mount --bind "$layer/tun" "$layer/root/dev/net/tun"
fi
kernel=no
ip -n "$netns" link add qmprobe type wireguard 2>/dev/null && ip -n "$netns" link del qmprobe && kernel=yes
inside runuser -u "$user" -- quillmere-server --role exit keys /var/lib/quillmere-exit/keys >/dev/null
port=8444
write_exit() {
    cat > "$layer/root/etc/quillmere/server.toml" <<END
[exit]
id = "home"
listen = "127.0.0.1:$port"
service_public_key = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="
wireguard_key = "/var/lib/quillmere-exit/keys/wireguard.key"
interface = "$interface"
outside = "$1"
state = "/var/lib/quillmere-exit/peers"
END
}
# An outside interface that is not there fails the check with its sentence.
write_exit qm-none-$$
! timeout 20 "${as_unit[@]}" "${command[@]/%run/check}" > "$scratch/check" 2>&1 || fail "check passed an outside interface that is not there"
grep -qxF "quillmere-server: the interface qm-none-$$ that exit.outside names is not on this machine" "$scratch/check" ||
    fail "check said: $(cat "$scratch/check")"
write_exit lo
timeout 20 "${as_unit[@]}" "${command[@]/%run/check}" > "$scratch/check" 2>&1 || fail "check refused the tunnel server: $(cat "$scratch/check")"
server=
stop_exit() { [ -z "$server" ] || { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; server=; } || true; }
trap stop_exit EXIT
if [ "$kernel" = no ]; then
    # Without the unit's folder, wireguard-go cannot make its socket: one plain sentence says so.
    ! timeout 20 "${as_unit[@]}" "${command[@]}" > "$scratch/refused" 2>&1 || fail "the tunnel server started without /run/wireguard"
    [ "$(wc -l < "$scratch/refused")" = 1 ] && grep -q 'wireguard-go cannot make its control socket in /run/wireguard' "$scratch/refused" ||
        fail "a failed start of wireguard-go was not one sentence: $(cat "$scratch/refused")"
    ! ip -n "$netns" link show "$interface" >/dev/null 2>&1 || fail "the failed start left its interface"
fi
runtime=$(value RuntimeDirectory) bind=$(value BindPaths)
mkdir -m "$(value RuntimeDirectoryMode)" "$layer/root/run/$runtime"
inside chown "$user:$group" "/run/$runtime"
mkdir -p "$layer/root${bind#*:}"
mount --bind "$layer/root${bind%%:*}" "$layer/root${bind#*:}"
"${as_unit[@]}" "${command[@]}" > "$scratch/exit.log" 2>&1 &
server=$!
for _ in $(seq 100); do
    grep -q "interface $interface up" "$scratch/exit.log" && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
done
grep -q "interface $interface up" "$scratch/exit.log" || fail "the tunnel server did not come up: $(cat "$scratch/exit.log")"
ip netns exec "$netns" curl -sf "http://127.0.0.1:$port/health" > "$scratch/health" || fail "no health answer"
[ "$(ip netns exec "$netns" chroot "$layer/root" wg show "$interface" listen-port)" = 51820 ] ||
    fail "wg does not reach the tunnel server's interface"
uid=$(inside id -u "$user")
for pid in $(ip netns pids "$netns"); do
    [ "$(stat -c %u "/proc/$pid")" = "$uid" ] || fail "process $pid ($(cat "/proc/$pid/comm")) runs as another user than $user"
done
if [ "$kernel" = no ]; then
    [ "$(stat -c '%u %a' "$layer/root/run/$runtime/$interface.sock" 2>&1)" = "$uid 700" ] ||
        fail "wireguard-go's socket is not in the unit's own folder"
    [ ! -e "/run/wireguard/$interface.sock" ] || fail "wireguard-go's socket is in the machine's /run/wireguard"
    echo "no kernel WireGuard: wireguard-go made $interface as $user, its socket in the unit's own folder"
else
    echo "this kernel has WireGuard: the tunnel server made $interface there as $user"
fi
! grep -q 'Running wireguard-go is not required' "$scratch/exit.log" || fail "the start logged wireguard-go's banner"

# Without systemd the removal stops nothing the package did not start, and names what still runs.
inside dpkg -r quillmere-server > "$scratch/dpkg" 2>&1 || { cat "$scratch/dpkg"; fail "the removal failed"; }
grep -q "quillmere-server still runs as process $server: stop it with SIGTERM" "$scratch/dpkg" ||
    fail "the removal did not name the running tunnel server: $(cat "$scratch/dpkg")"
kill -0 "$server" || fail "the removal stopped the tunnel server"
# Stopped as the README says, it takes its interface and table down.
stop_exit
! ip -n "$netns" link show "$interface" >/dev/null 2>&1 || fail "the stopped tunnel server left its interface"
! ip netns exec "$netns" nft list table inet quillmere_exit >/dev/null 2>&1 || fail "the stopped tunnel server left its table"
for _ in $(seq 50); do [ -z "$(ip netns pids "$netns")" ] && break; sleep 0.1; done
[ -z "$(ip netns pids "$netns")" ] || fail "something of the tunnel server still runs"
echo "the tunnel server came up as its unit starts it and went down with SIGTERM"
[ ! -e "$layer/root/usr/sbin/quillmere-server" ] || fail "the removal left the program"
inside test -f /var/lib/quillmere-service/signing.key || fail "the removal took the service's key"
inside test -f /var/lib/quillmere-exit/wireguard.key || fail "the removal took the tunnel server's key"
inside test -f /etc/quillmere/server.toml || fail "the removal took the configuration"

# The strict resolver's zones, as "quillmere-server blocklist" leaves them, go at the purge.
inside sh -c 'mkdir -p /etc/unbound && echo "# quillmere-strict: 1 names" > /etc/unbound/quillmere-strict.conf'
inside dpkg -P quillmere-server > "$scratch/dpkg" 2>&1 || { cat "$scratch/dpkg"; fail "the purge failed"; }
! inside test -e /var/lib/quillmere-service || fail "the purge left the service's state folder"
! inside test -e /var/lib/quillmere-exit || fail "the purge left the tunnel server's state folder"
! inside test -e /etc/quillmere/server.toml || fail "the purge left the configuration"
! inside test -e /etc/unbound/unbound.conf.d/quillmere.conf || fail "the purge left the resolver drop-in"
! inside test -e /etc/unbound/quillmere-strict.conf || fail "the purge left the strict resolver's zones"
echo "installed, reinstalled, removed and purged on a copy of the root"
EOF
echo ok
