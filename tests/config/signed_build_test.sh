#!/usr/bin/env bash
# A configuration with a code-signing certificate builds launcher.exe and KestSetup.exe signed
# (SHA-256, the program's name and the home page in the signature, timestamped by the first
# timestamp server that answers), KestSetup.exe carries the
# signed launcher.exe, scripts/check-release.sh says so, and the certificate's password is in
# no build file. The certificate comes from a test CA made here; the configuration is the
# development one plus the signing settings. Only the two programs are built, in a tree of its
# own (kept in BUILD_DIR between runs, so that a later run mostly re-signs; the compiler
# launcher, ccache, keeps a fresh tree short).
# Usage: signed_build_test.sh SOURCE_DIR BUILD_DIR [COMPILER_LAUNCHER]
set -uo pipefail
src=$1
tree=$2
launcher_arg=()
[ -n "${3:-}" ] && launcher_arg=(-DCMAKE_C_COMPILER_LAUNCHER="$3" -DCMAKE_CXX_COMPILER_LAUNCHER="$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

# A test CA and a publisher's certificate from it, in a password-protected PKCS#12 file. The
# password has spaces and shell characters: it must reach osslsigncode intact, from its file.
mkdir -p "$work/keys"
k=$work/keys
password='correct horse $battery "staple"'
printf '%s\n' "$password" > "$k/password.txt"
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Kest Test Code Signing CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$k/ca.key" -out "$k/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/O=Kest Test Publisher/CN=Kest Test Publisher" \
  -keyout "$k/publisher.key" -out "$k/publisher.csr" 2>/dev/null
printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" "extendedKeyUsage=codeSigning" \
  > "$k/publisher.ext"
openssl x509 -req -in "$k/publisher.csr" -CA "$k/ca.pem" -CAkey "$k/ca.key" -CAcreateserial -days 30 \
  -extfile "$k/publisher.ext" -out "$k/publisher.pem" 2>/dev/null
openssl pkcs12 -export -in "$k/publisher.pem" -inkey "$k/publisher.key" -certfile "$k/ca.pem" \
  -passout "file:$k/password.txt" -out "$k/publisher.pfx" || { echo "FAIL: cannot make the test certificate"; exit 1; }

# A timestamp authority from the test CA, served on loopback. The configuration lists a dead
# server first: the signing falls back to the next one.
openssl req -newkey rsa:2048 -nodes -subj "/CN=Kest Test Timestamps" -keyout "$k/tsa.key" -out "$k/tsa.csr" 2>/dev/null
printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" "extendedKeyUsage=critical,timeStamping" \
  > "$k/tsa.ext"
openssl x509 -req -in "$k/tsa.csr" -CA "$k/ca.pem" -CAkey "$k/ca.key" -CAcreateserial -days 30 \
  -extfile "$k/tsa.ext" -out "$k/tsa.pem" 2>/dev/null
printf '%s\n' "[ tsa ]" "default_tsa = tsa_config" "[ tsa_config ]" "serial = ./tsa.serial" "signer_digest = sha256" \
  "default_policy = 1.2.3.4.1" "digests = sha256, sha384, sha512" "ess_cert_id_alg = sha256" > "$k/tsa.cnf"
echo 01 > "$k/tsa.serial"
python3 "$src/tests/config/timestamp_server.py" "$k" > "$work/tsa.port" &
tsa_pid=$!
trap 'kill $tsa_pid 2>/dev/null; wait $tsa_pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/tsa.port" ] && break; sleep 0.1; done
tsa_port=$(cat "$work/tsa.port")
[ -n "$tsa_port" ] || { echo "FAIL: the timestamp server did not start"; exit 1; }
dead_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# Paths relative to the configuration file's folder.
cat > "$work/signed.cmake" <<CFG
include("$src/config/development.cmake")
set(KEST_SIGN_PFX "keys/publisher.pfx")
set(KEST_SIGN_PASSWORD_FILE "keys/password.txt")
set(KEST_SIGN_TIMESTAMP_URL "http://127.0.0.1:$dead_port/;http://127.0.0.1:$tsa_port/")
CFG

start=$(date +%s)
if ! cmake -S "$src" -B "$tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" \
     -DKEST_CONFIG="$work/signed.cmake" -DKEST_BUILD_TESTS=OFF "${launcher_arg[@]}" > "$work/configure.txt" 2>&1; then
  cat "$work/configure.txt"; echo "FAIL: configure"; exit 1
fi
if grep -q "Kest signs launcher.exe and KestSetup.exe with $k/publisher.pfx: .*Kest Test Publisher" "$work/configure.txt"; then
  ok "configure names the certificate and its subject"
else
  fail "configure does not name the signer"; grep -i sign "$work/configure.txt"
fi
if ! cmake --build "$tree" --target KestSetup -j 2 > "$work/build.txt" 2>&1; then
  tail -30 "$work/build.txt"; echo "FAIL: build"; exit 1
fi
echo "figure: configure and build of the signed programs took $(($(date +%s) - start)) s"

bin=$tree/bin
for program in launcher.exe:"Kest Launcher" KestSetup.exe:"Kest Setup"; do
  file=${program%%:*} name=${program#*:}
  out=$(osslsigncode verify -CAfile "$k/ca.pem" -TSA-CAfile "$k/ca.pem" -in "$bin/$file" 2>&1)
  if [ $? -eq 0 ] && grep -q '^Signature verification: ok' <<<"$out" \
     && grep -q 'Subject: /O=Kest Test Publisher/CN=Kest Test Publisher' <<<"$out" \
     && grep -q '^Message digest algorithm  : SHA256' <<<"$out" \
     && grep -q "Text description: $name\$" <<<"$out" \
     && grep -q 'URL description: https://localhost:18443$' <<<"$out" \
     && grep -q '^Timestamp Server Signature verification: ok' <<<"$out"; then
    ok "$file is signed (SHA-256, \"$name\", the home page) and timestamped"
  else
    fail "$file: osslsigncode verify:"; echo "$out"
  fi
done

if report=$("$src/scripts/check-release.sh" --ca "$k/ca.pem" "$bin"); then
  ok "check-release.sh accepts the build"
else
  fail "check-release.sh refuses the build"
fi
echo "$report"
grep -q "^KestSetup.exe's launcher (RCDATA 201): signed by /O=Kest Test Publisher/CN=Kest Test Publisher (issuer /CN=Kest Test Code Signing CA), signature ok$" <<<"$report" \
  || fail "the embedded launcher is not reported signed"
grep -q "^KestSetup.exe's launcher (RCDATA 201): the same file as launcher.exe$" <<<"$report" \
  || fail "the embedded launcher is not the signed launcher.exe"

# The password is only in its own file.
if grep -rlaF "$password" "$tree" 2>/dev/null | grep -q .; then
  fail "the password is in the build tree:"; grep -rlaF "$password" "$tree"
else
  ok "the password is in no file of the build tree"
fi

# check-release.sh against an unsigned pair, and a setup that carries an unsigned launcher.
mkdir -p "$work/unsigned"
cp "$bin/KestSetup.exe" "$work/unsigned/"
osslsigncode remove-signature -in "$bin/launcher.exe" -out "$work/unsigned/launcher.exe" > /dev/null
if "$src/scripts/check-release.sh" --ca "$k/ca.pem" "$work/unsigned" > "$work/unsigned.txt"; then
  fail "check-release.sh accepts an unsigned launcher.exe"; cat "$work/unsigned.txt"
elif grep -q '^launcher.exe: NOT SIGNED$' "$work/unsigned.txt" && grep -q 'DIFFERS from launcher.exe' "$work/unsigned.txt"; then
  ok "check-release.sh refuses an unsigned launcher.exe beside the setup"
else
  fail "check-release.sh's report on an unsigned launcher.exe:"; cat "$work/unsigned.txt"
fi
exit $((failures > 0))
