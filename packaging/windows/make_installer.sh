#!/usr/bin/env bash
# Makes the Windows installer from the built program: stages what it carries, then makensis.
# The same program gives the same installer bytes in any folder, at any time, under any user,
# umask, locale or time zone.
#   make_installer.sh PROGRAM.exe LIBWEBVIEW.dll NODE_MODULES STRIP MAKENSIS ICON VERSION STAGE OUT.exe
#                     SERVICE_HOST
set -euo pipefail
program=$1 library=$2 node_modules=$3 strip=$4 makensis=$5 icon=$6 version=$7 stage=$8 out=$9
service=${10}
here=$(cd "$(dirname "$0")" && pwd)
# strip writes the PE header's time stamp anew: the commit's time, not the time of the strip.
. "$here/../release_env.sh"

"$here/stage.sh" "$program" "$library" "$node_modules" "$strip" "$stage"
"$makensis" -V2 -DVERSION="$version" -DSTAGE="$stage" -DICON="$icon" -DOUT="$out.partial" \
    -DSERVICE_HOST="$service" "$here/quillmere.nsi"
mv "$out.partial" "$out"
