#!/usr/bin/env bash
# Makes quillmere_VERSION_amd64.deb from the built program: the program, its tunnel helper and the
# webview library in /usr/lib/quillmere, the helper's polkit action, a prerm
# that takes a running tunnel down, /usr/bin/quillmere, the desktop entry, the icon in the hicolor sizes, the
# copyright and changelog, and dependencies that dpkg-shlibdeps computes from the two binaries.
# The same program gives the same package bytes in any folder, at any time, under any user, umask,
# locale or time zone: every date in it is the commit's.
#   make_deb.sh PROGRAM TUNNEL_HELPER WEBVIEW_LIBRARY BEAD.png NODE VERSION SITE_HOST OUT.deb
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../release_env.sh"
program=$1 helper=$2 library=$3 bead=$4 node=$5 version=$6 site=$7 out=$8

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
lib=$root/usr/lib/quillmere
doc=$root/usr/share/doc/quillmere
actions=$root/usr/share/polkit-1/actions
install -d "$lib" "$root/usr/bin" "$root/usr/share/applications" "$actions" "$doc" "$root/DEBIAN"

install -m 0755 "$program" "$lib/quillmere"
install -m 0755 "$helper" "$lib/quillmere-tunnel-helper"
for binary in "$lib/quillmere" "$lib/quillmere-tunnel-helper"; do
    strip --remove-section=.comment --remove-section=.note --strip-unneeded "$binary"
done
install -m 0644 "$here/org.quillmere.tunnel.policy" "$actions/org.quillmere.tunnel.policy"
install -m 0644 "$library" "$lib/libwebview.so.0.12"
# The program finds the library beside itself ($ORIGIN), through the link too.
ln -s ../lib/quillmere/quillmere "$root/usr/bin/quillmere"
install -m 0644 "$here/quillmere.desktop" "$root/usr/share/applications/quillmere.desktop"
"$node" "$here/../../app/resources/make_icon.mjs" "$bead" --hicolor "$root/usr/share/icons/hicolor"
install -m 0644 "$here/copyright" "$doc/copyright"
maintainer="Quillmere maintainers <maintainers@$site>"
printf 'quillmere (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
    "$version" "$version" "$maintainer" "$(date -R -u -d "@$SOURCE_DATE_EPOCH")" | gzip -9n > "$doc/changelog.gz"
find "$root" -type d -exec chmod 0755 {} +
find "$root/usr/share" -type f -exec chmod 0644 {} +

# dpkg-shlibdeps wants a source package's control file to stand in; the webview library is the
# package's own, so its folder is searched first and its own needs count too.
mkdir "$work/debian"
printf 'Source: quillmere\n\nPackage: quillmere\nArchitecture: amd64\n' > "$work/debian/control"
depends=$(cd "$work" && dpkg-shlibdeps -O --warnings=1 -l"$lib" "$lib/quillmere" \
              "$lib/quillmere-tunnel-helper" "$lib/libwebview.so.0.12" |
          sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "dpkg-shlibdeps found no dependencies" >&2; exit 1; }

# As dpkg-gencontrol counts: each file in KiB rounded up, one for anything else. (du would count
# the folders too, whose sizes depend on the file system the package is assembled on.)
size=$(find "$root" -mindepth 1 -path "$root/DEBIAN" -prune -o -printf '%y %s\n' |
       awk '{ total += $1 == "f" ? int(($2 + 1023) / 1024) : 1 } END { print total }')
sed -e "s/@VERSION@/$version/" -e "s/@SITE_HOST@/$site/g" -e "s/@INSTALLED_SIZE@/$size/" \
    -e "s/@DEPENDS@/$depends/" "$here/control.in" > "$root/DEBIAN/control"
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
install -m 0755 "$here/prerm" "$root/DEBIAN/prerm"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

dpkg-deb --root-owner-group -Zxz --build "$root" "$out.partial" >/dev/null
mv "$out.partial" "$out"
