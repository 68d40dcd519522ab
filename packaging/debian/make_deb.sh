#!/usr/bin/env bash
# Makes quillmere_VERSION_amd64.deb from the built program: the program, its tunnel helper and the
# webview library in /usr/lib/quillmere, the helper's polkit action, a prerm that takes a running
# tunnel down, a postinst that keeps the service chosen at install (QUILLMERE_SERVICE_HOST) and
# a postrm that forgets it at purge, /usr/bin/quillmere and its manual page, the desktop entry, the
# icon in the hicolor sizes, the copyright and changelog, and dependencies that dpkg-shlibdeps
# computes from the two binaries. The same program gives the same package bytes in any folder, at any time, under any
# user, umask, locale or time zone (deb_tools.sh).
#   make_deb.sh PROGRAM TUNNEL_HELPER WEBVIEW_LIBRARY BEAD.png NODE VERSION SITE_HOST OUT.deb
set -euo pipefail
. "$(cd "$(dirname "$0")" && pwd)/deb_tools.sh"
program=$1 helper=$2 library=$3 bead=$4 node=$5 version=$6 site=$7 out=$8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/debian/quillmere
lib=$root/usr/lib/quillmere
actions=$root/usr/share/polkit-1/actions
install -d "$lib" "$root/usr/bin" "$root/usr/share/applications" "$actions"

install -m 0755 "$program" "$lib/quillmere"
install -m 0755 "$helper" "$lib/quillmere-tunnel-helper"
deb_strip "$lib/quillmere" "$lib/quillmere-tunnel-helper"
install -m 0644 "$here/org.quillmere.tunnel.policy" "$actions/org.quillmere.tunnel.policy"
install -m 0644 "$library" "$lib/libwebview.so.0.12"
# The program finds the library beside itself ($ORIGIN), through the link too.
ln -s ../lib/quillmere/quillmere "$root/usr/bin/quillmere"
install -m 0644 "$here/quillmere.desktop" "$root/usr/share/applications/quillmere.desktop"
install -d "$root/usr/share/man/man1"
gzip -9n < "$here/quillmere.1" > "$root/usr/share/man/man1/quillmere.1.gz"
"$node" "$here/../../app/resources/make_icon.mjs" "$bead" --hicolor "$root/usr/share/icons/hicolor"
deb_docs "$root" quillmere "$version" "Quillmere maintainers <maintainers@$site>" "$node" \
    usr/lib/quillmere/quillmere=linux-program usr/lib/quillmere/libwebview.so.0.12=deb

install -D -m 0755 "$here/prerm" "$root/DEBIAN/prerm"
install -m 0755 "$here/postinst" "$root/DEBIAN/postinst"
install -m 0755 "$here/postrm" "$root/DEBIAN/postrm"
# The webview library is the package's own: its folder is searched first and its needs count too.
depends=$(deb_shlibdeps "$work" quillmere -l"$lib" "$lib/quillmere" "$lib/quillmere-tunnel-helper" \
              "$lib/libwebview.so.0.12")
deb_build "$root" "$here/control.in" "$site" "$version" "$depends" "$out"
