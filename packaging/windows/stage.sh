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
carry EB-Garamond "$doc/fonts-ebgaramond-extra/copyright"
carry webview "$node_modules/webview-bun/LICENSE"
carry PQClean "$node_modules/pqclean/deps/PQClean/crypto_kem/ml-kem-768/clean/LICENSE"
carry nlohmann-json "$doc/nlohmann-json3-dev/copyright"
carry fiat-curve25519 "$here/../../third_party/fiat-curve25519/LICENSE"
carry GCC-runtime "$doc/gcc-mingw-w64-base/copyright"
carry MinGW-w64-runtime "$doc/mingw-w64-common/copyright"
