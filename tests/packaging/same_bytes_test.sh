#!/usr/bin/env bash
# A packaging step run twice on the same program, from two folders, a second apart, under other
# umasks, locales, time zones and temporary folders (one on disk, one in memory), must make the
# same bytes; and neither what it makes nor what that carries may name a folder of this machine
# (the runs', the source tree, the build tree) or the host.
#   same_bytes_test.sh MAKER ARG...
# An ARG "+FILE" is copied into each run's folder (with that run's time) and passed from there;
# "@STAGE@" is a folder the maker fills with what it carries; "@OUT@" is the file it makes.
set -euo pipefail
maker=$1
shift
source_root=$(cd "$(dirname "$0")/../.." && pwd)
source "$source_root/tests/support/test_session.sh"
base=$scratch
memory=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
at_exit 'rm -rf "$memory"'
needles=("$base" "$memory" "$source_root")
host=$(hostname)
[ ${#host} -lt 6 ] || needles+=("$host")

# run NUMBER FOLDER UMASK TZ LOCALE TMPDIR
run() {
    local folder=$2 args=() arg
    mkdir -p "$folder/stage" "$6"
    for arg in "${ARGS[@]}"; do
        case $arg in
            +*) cp "${arg#+}" "$folder/"; args+=("$folder/$(basename "${arg#+}")")
                needles+=("$(cd "$(dirname "${arg#+}")" && pwd)") ;;
            @STAGE@) args+=("$folder/stage") ;;
            @OUT@) args+=("$folder/out") ;;
            *) args+=("$arg") ;;
        esac
    done
    (cd "$folder" && umask "$3" && TZ=$4 LC_ALL=$5 LANG=$5 TMPDIR=$6 "$maker" "${args[@]}")
}
ARGS=("$@")
run 1 "$base/one" 022 UTC C "$base/tmp"
sleep 1  # a second apart: anything stamped with the time of the run differs
run 2 "$memory/two/deeper" 077 Pacific/Chatham C.utf8 "$memory/tmp"

status=0
if ! cmp -s "$base/one/out" "$memory/two/deeper/out"; then
    echo "the two runs made different bytes:" >&2
    if command -v diffoscope >/dev/null; then
        diffoscope "$base/one/out" "$memory/two/deeper/out" >&2 || true
    else
        cmp -l "$base/one/out" "$memory/two/deeper/out" | head -20 >&2 || true
    fi
    status=1
fi

# What the package carries, unpacked where it is compressed.
look=("$base/one/out" "$base/one/stage")
if dpkg-deb --info "$base/one/out" >/dev/null 2>&1; then
    dpkg-deb -R "$base/one/out" "$base/unpacked"
    look+=("$base/unpacked")
fi
for needle in "${needles[@]}"; do
    if found=$(grep -r -a -F -l -e "$needle" "${look[@]}"); then
        echo "\"$needle\" is in: $found" >&2
        status=1
    fi
done
exit $status
