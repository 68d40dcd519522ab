#!/bin/sh
# Makes the test authorities, DER-encoded, for the service host given: one confined to that host
# (in other letter case) and the near misses that must be refused.
#   make_authorities.sh FOLDER HOST
set -eu
folder=$1
host=$2
upper=$(printf '%s' "$host" | tr '[:lower:]' '[:upper:]')
mkdir -p "$folder"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make() {
    name=$1
    shift
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/key.pem" \
        -subj "/CN=Quillmere Test Authority" -days 30 -set_serial 4242 \
        -addext "basicConstraints=critical,CA:TRUE" "$@" -outform DER -out "$folder/$name.der" \
        2>/dev/null
}

make upper -addext "nameConstraints=critical,permitted;DNS:$upper"
# Same subject and serial number, another key: a look-alike of the one above.
make twin -addext "nameConstraints=critical,permitted;DNS:$upper"
make excluded -addext "nameConstraints=critical,permitted;DNS:$host,excluded;DNS:mail.$host"
make two -addext "nameConstraints=critical,permitted;DNS:$host,permitted;DNS:other.example"
make ip -addext "nameConstraints=critical,permitted;IP:10.0.0.0/255.0.0.0"
make none
make noncritical -addext "nameConstraints=permitted;DNS:$host"
make other -addext "nameConstraints=critical,permitted;DNS:other.example"
make suffix -addext "nameConstraints=critical,permitted;DNS:.$host"
