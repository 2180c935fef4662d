#!/usr/bin/env bash
# Signs copies of the built launcher as different publishers would (openssl and osslsigncode),
# for the self-update's publisher rule:
#   ca.der                the test CA (trusted only in the test prefix, by the test)
#   publisher.exe         signed by "Kest Test Publisher", a leaf of the test CA
#   publisher_next.exe    the same certificate, another description: a different file
#   other_publisher.exe   signed by "Other Games Ltd", another leaf of the test CA
#   lookalike.exe         a leaf with the same subject and issuer names as publisher.exe,
#                         made by an untrusted CA that copies the test CA's name
#   unsigned.exe          the launcher as built
# Usage: make_signed_launchers.sh LAUNCHER_EXE OUT_DIR
set -euo pipefail
in=$1
out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

ca() {  # name
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Kest Test Launcher Signing CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$work/$1.key" -out "$work/$1.pem" 2>/dev/null
}
leaf() {  # ca name subject
  openssl req -newkey rsa:2048 -nodes -subj "$3" -keyout "$work/$2.key" -out "$work/$2.csr" 2>/dev/null
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" "extendedKeyUsage=codeSigning" \
    > "$work/$2.ext"
  openssl x509 -req -in "$work/$2.csr" -CA "$work/$1.pem" -CAkey "$work/$1.key" -CAcreateserial -days 3650 \
    -extfile "$work/$2.ext" -out "$work/$2.pem" 2>/dev/null
  cat "$work/$2.pem" "$work/$1.pem" > "$work/$2.chain.pem"
}
sign() {  # leaf description output
  rm -f "$out/$3"
  osslsigncode sign -certs "$work/$1.chain.pem" -key "$work/$1.key" -h sha256 -n "$2" -i "https://localhost:18443" \
    -in "$in" -out "$out/$3" >/dev/null
}

ca ca
ca forger
leaf ca publisher "/O=Kest Test Publisher/CN=Kest Test Publisher"
leaf ca other "/O=Other Games Ltd/CN=Other Games Ltd"
leaf forger lookalike "/O=Kest Test Publisher/CN=Kest Test Publisher"
sign publisher "Kest Launcher" publisher.exe
sign publisher "Kest Launcher (next)" publisher_next.exe
sign other "Kest Launcher" other_publisher.exe
sign lookalike "Kest Launcher" lookalike.exe
cp "$in" "$out/unsigned.exe"
openssl x509 -in "$work/ca.pem" -outform DER -out "$out/ca.der"
