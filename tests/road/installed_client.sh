#!/usr/bin/env bash
# The released Debian package on the client side, as a user gets it: unpacked into a scratch root,
# its postinst run with the service host chosen at install (in an /etc of the test's own, so the
# machine's stays as it is), then the command, in which @PROGRAM@ stands for the installed
# program. Nothing is built again for the host.
#   installed_client.sh PACKAGE.deb SERVICE_HOST COMMAND [ARGUMENTS...]   (as root)
set -euo pipefail
deb=$1
host=$2
shift 2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qm-installed.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/root"
dpkg-deb -e "$deb" "$scratch/control"
arguments=()
for argument in "$@"; do
    arguments+=("${argument//@PROGRAM@/$scratch/root/usr/bin/quillmere}")
done
status=0
"$(cd "$(dirname "$0")/../support" && pwd)/with-private-etc" sh -c '
    QUILLMERE_SERVICE_HOST="$1" "$2/postinst" configure && shift 2 && exec "$@"' \
    sh "$host" "$scratch/control" "${arguments[@]}" || status=$?
exit "$status"
