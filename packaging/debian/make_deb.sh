#!/usr/bin/env bash
# Makes quillmere_VERSION_amd64.deb from the built program: the program and the webview library in
# /usr/lib/quillmere, /usr/bin/quillmere, the desktop entry, the icon in the hicolor sizes, the
# copyright and changelog, and dependencies that dpkg-shlibdeps computes from the two binaries.
#   make_deb.sh PROGRAM WEBVIEW_LIBRARY BEAD.png NODE VERSION SITE_HOST OUT.deb
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1 library=$2 bead=$3 node=$4 version=$5 site=$6 out=$7

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
lib=$root/usr/lib/quillmere
doc=$root/usr/share/doc/quillmere
install -d "$lib" "$root/usr/bin" "$root/usr/share/applications" "$doc" "$root/DEBIAN"

install -m 0755 "$program" "$lib/quillmere"
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$lib/quillmere"
install -m 0644 "$library" "$lib/libwebview.so.0.12"
# The program finds the library beside itself ($ORIGIN), through the link too.
ln -s ../lib/quillmere/quillmere "$root/usr/bin/quillmere"
install -m 0644 "$here/quillmere.desktop" "$root/usr/share/applications/quillmere.desktop"
"$node" "$here/../../app/resources/make_icon.mjs" "$bead" --hicolor "$root/usr/share/icons/hicolor"
install -m 0644 "$here/copyright" "$doc/copyright"
maintainer="Quillmere maintainers <maintainers@$site>"
printf 'quillmere (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
    "$version" "$version" "$maintainer" "$(date -R -u -r "$program")" | gzip -9n > "$doc/changelog.gz"
find "$root" -type d -exec chmod 0755 {} +
find "$root/usr/share" -type f -exec chmod 0644 {} +

# dpkg-shlibdeps wants a source package's control file to stand in; the webview library is the
# package's own, so its folder is searched first and its own needs count too.
mkdir "$work/debian"
printf 'Source: quillmere\n\nPackage: quillmere\nArchitecture: amd64\n' > "$work/debian/control"
depends=$(cd "$work" && dpkg-shlibdeps -O --warnings=1 -l"$lib" "$lib/quillmere" "$lib/libwebview.so.0.12" |
          sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "dpkg-shlibdeps found no dependencies" >&2; exit 1; }

size=$(du -k -s --apparent-size --exclude=DEBIAN "$root" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@SITE_HOST@/$site/g" -e "s/@INSTALLED_SIZE@/$size/" \
    -e "s/@DEPENDS@/$depends/" "$here/control.in" > "$root/DEBIAN/control"
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

dpkg-deb --root-owner-group -Zxz --build "$root" "$out.partial" >/dev/null
mv "$out.partial" "$out"
