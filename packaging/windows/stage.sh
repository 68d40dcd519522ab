#!/usr/bin/env bash
# Gathers what the installer carries: the program stripped of its debugging information, the
# webview library, and the licence texts of everything inside them.
#   stage.sh PROGRAM.exe LIBWEBVIEW.dll NODE_MODULES STRIP STAGE
set -euo pipefail
program=$1 library=$2 node_modules=$3 strip=$4 stage=$5
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$stage"
mkdir -p "$stage/licences"
"$strip" --strip-all -o "$stage/Quillmere.exe" "$program"
cp "$library" "$stage/libwebview.dll"

licences=$stage/licences
doc=/usr/share/doc
# Windows wants CRLF line ends for Notepad on older systems; the texts are plain ASCII or UTF-8.
carry() {
    local name=$1
    shift
    cat "$@" | sed 's/$/\r/' > "$licences/$name.txt"
}
# One text for each notice of what the program and the installer carry (packaging/components.tsv).
grep -v '^#' "$here/../components.tsv" | grep . |
while IFS=$'\t' read -r carrier _ _ _ _ _ notice terms; do
    case $carrier in windows-program|installer) ;; *) continue ;; esac
    [ "$notice" != - ] && [ ! -e "$licences/$notice.txt" ] || continue
    case $terms in
        doc:*) carry "$notice" "$doc/${terms#doc:}" ;;
        npm:*) carry "$notice" "$node_modules/${terms#npm:}" ;;
        vendored:*) carry "$notice" "$here/../../third_party/${terms#vendored:}" ;;
        *) echo "components.tsv: $notice has no terms file: $terms" >&2; exit 1 ;;
    esac
done
