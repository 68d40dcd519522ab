#!/usr/bin/env bash
# Makes quillmere-server_VERSION_amd64.deb from the built server: /usr/sbin/quillmere-server, its
# systemd units (the service, its socket, the tunnel server), the commented configuration, the
# strict resolver's starting blocklist and the tunnel resolver's unbound drop-in as conffiles, the manual page, maintainer scripts that make
# the system user and stop the roles on removal, the copyright and changelog, and dependencies
# that dpkg-shlibdeps computes. Reproducible as the client's package is (deb_tools.sh).
#   make_server_deb.sh PROGRAM NODE VERSION SITE_HOST OUT.deb
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/deb_tools.sh"
program=$1 node=$2 version=$3 site=$4 out=$5
server=$here/server
source_root=$here/../..

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/debian/quillmere-server
# Debian 12 keeps packaged units in /lib/systemd/system (its lintian calls /usr/lib odd).
units=$root/lib/systemd/system
install -d "$root/usr/sbin" "$units" "$root/etc/quillmere" "$root/etc/unbound/unbound.conf.d" \
    "$root/usr/share/man/man8"

install -m 0755 "$program" "$root/usr/sbin/quillmere-server"
deb_strip "$root/usr/sbin/quillmere-server"
for unit in quillmere-service.service quillmere-service.socket quillmere-exit.service; do
    install -m 0644 "$server/$unit" "$units/$unit"
done
install -m 0644 "$source_root/server/server.toml" "$root/etc/quillmere/server.toml"
install -m 0644 "$source_root/server/unbound/quillmere.conf" "$root/etc/unbound/unbound.conf.d/quillmere.conf"
install -m 0644 "$server/blocklist" "$root/etc/quillmere/blocklist"
gzip -9n < "$server/quillmere-server.8" > "$root/usr/share/man/man8/quillmere-server.8.gz"
deb_docs "$root" quillmere-server "$version" "Quillmere maintainers <maintainers@$site>" "$node" \
    usr/sbin/quillmere-server=server-program

for script in postinst prerm postrm; do
    install -D -m 0755 "$server/$script" "$root/DEBIAN/$script"
done
depends=$(deb_shlibdeps "$work" quillmere-server "$root/usr/sbin/quillmere-server")
deb_build "$root" "$server/control.in" "$site" "$version" "$depends" "$out"
