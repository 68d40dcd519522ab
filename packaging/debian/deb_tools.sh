# Sourced by make_deb.sh and make_server_deb.sh: the steps both Debian packages take the same way,
# so that both come out byte for byte the same from the same program in any folder, at any time,
# under any user, umask, locale or time zone: every date in them is the commit's, every owner root.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../release_env.sh"

# deb_strip BINARY...: no debugging sections and no notes that name the build.
deb_strip() {
    local binary
    for binary in "$@"; do
        strip --remove-section=.comment --remove-section=.note --strip-unneeded "$binary"
    done
}

# deb_docs ROOT PACKAGE VERSION MAINTAINER NODE PATH=CARRIER...: the copyright file, made from the
# table of parts (each PATH in the package carries the parts of its CARRIER), and a changelog
# dated with the commit.
deb_docs() {
    local root=$1 package=$2 version=$3 maintainer=$4 node=$5
    shift 5
    local doc=$root/usr/share/doc/$package
    install -d "$doc"
    "$node" "$here/../copyright.mjs" "$here/../components.tsv" "$@" > "$doc/copyright"
    printf '%s (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
        "$package" "$version" "$version" "$maintainer" "$(date -R -u -d "@$SOURCE_DATE_EPOCH")" |
        gzip -9n > "$doc/changelog.gz"
}

# deb_shlibdeps WORK PACKAGE [-lFOLDER] BINARY...: prints the Depends that dpkg-shlibdeps computes
# from the binaries, which lie in WORK/debian/PACKAGE beside its DEBIAN folder. It wants a source
# package's control file to stand in, in WORK/debian.
deb_shlibdeps() {
    local work=$1 package=$2
    shift 2
    mkdir -p "$work/debian"
    printf 'Source: %s\n\nPackage: %s\nArchitecture: amd64\n' "$package" "$package" > "$work/debian/control"
    local depends
    depends=$(cd "$work" && dpkg-shlibdeps -O --warnings=1 "$@" | sed -n 's/^shlibs:Depends=//p')
    [ -n "$depends" ] || { echo "dpkg-shlibdeps found no dependencies" >&2; return 1; }
    printf '%s\n' "$depends"
}

# deb_build ROOT CONTROL.in SITE VERSION DEPENDS OUT.deb: the control file (with the installed
# size), the sums, the modes and dates, then the package with root's ownership.
deb_build() {
    local root=$1 template=$2 site=$3 version=$4 depends=$5 out=$6
    find "$root" -type d -exec chmod 0755 {} +
    find "$root/usr/share" -type f -exec chmod 0644 {} +
    # As dpkg-gencontrol counts: each file in KiB rounded up, one for anything else. (du would
    # count the folders too, whose sizes depend on the file system the package is assembled on.)
    local size
    size=$(find "$root" -mindepth 1 -path "$root/DEBIAN" -prune -o -printf '%y %s\n' |
           awk '{ total += $1 == "f" ? int(($2 + 1023) / 1024) : 1 } END { print total }')
    install -d "$root/DEBIAN"
    sed -e "s/@VERSION@/$version/" -e "s/@SITE_HOST@/$site/g" -e "s/@INSTALLED_SIZE@/$size/" \
        -e "s/@DEPENDS@/$depends/" "$template" > "$root/DEBIAN/control"
    # dpkg keeps the sums of conffiles itself; every other file is summed here.
    (cd "$root" && find . -path ./DEBIAN -prune -o -path ./etc -prune -o -type f -printf '%P\0' |
         sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums"
    if [ -d "$root/etc" ]; then
        (cd "$root" && find etc -type f -printf '/%p\n' | sort) > "$root/DEBIAN/conffiles"
    fi
    find "$root/DEBIAN" -maxdepth 1 -type f \( -name control -o -name md5sums -o -name conffiles \) \
        -exec chmod 0644 {} +
    find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    dpkg-deb --root-owner-group -Zxz --build "$root" "$out.partial" >/dev/null
    mv "$out.partial" "$out"
}
