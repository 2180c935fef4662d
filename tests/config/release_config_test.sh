#!/usr/bin/env bash
# A release configuration must refuse the demo keys, loopback or plain-http URLs, the
# template's example.com values, a home page ending in "/" and a web domain that is not the
# home page's host, or an unsigned status.json, all reported in one run; it must accept an operator's own values, print
# what the build trusts, and build only launcher.exe and KestSetup.exe. Configures (does not
# build) the project each time.
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
good_key=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
good_hmac=fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210
demo_key=$(cat "$src/config/demo-keys/demo-ed25519.pub")
demo_hmac=$(cat "$src/config/demo-keys/demo-launch-token.key")

write() {  # patch home telemetry domain keys hmac
  cat > "$work/release.cmake" <<CFG
set(KEST_RELEASE ON)
set(KEST_PATCH_BASE_URL "$1")
set(KEST_HOMEPAGE_URL "$2")
set(KEST_TELEMETRY_URL "$3")
set(KEST_WEB_DOMAIN "$4")
set(KEST_TRUSTED_PUBLIC_KEYS "$5")
set(KEST_LAUNCH_TOKEN_KEY "$6")
set(KEST_FNV_OFFSET_BASIS "cbf29ce484222325")
CFG
}
extra=()  # more cmake arguments for the next configure
configure() {
  rm -rf "$work/build"
  cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" \
    -DKEST_CONFIG="$work/release.cmake" -DKEST_BUILD_TESTS=OFF "${extra[@]}" > "$work/out.txt" 2>&1
}
failures=0
expect() {  # name expected(ok|refused) message-fragment
  if configure; then got=ok; else got=refused; fi
  if [ "$got" != "$2" ] || { [ -n "$3" ] && ! grep -q "$3" "$work/out.txt"; }; then
    echo "FAIL: $1: expected $2${3:+ with \"$3\"}, got $got"; sed -n '1,40p' "$work/out.txt"; failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}
P=https://patch.kest.test/kest/ H=https://www.kest.test T=https://telemetry.kest.test D=www.kest.test

write "$P" "$H" "$T" "$D" "$good_key" "$good_hmac";            expect "operator values" ok "trusts index signatures by $good_key"
expect "launch-token key fingerprint" ok "launch-token key fingerprint $(printf %s "$good_hmac" | sha256sum | cut -c1-16)"
# Only what ships: no test framework, no benchmark, no tools, no demo game client.
targets=$(ninja -C "$work/build" -t targets all 2>/dev/null)
for wanted in launcher KestSetup; do
  grep -q "^$wanted:" <<<"$targets" || { echo "FAIL: release build lacks $wanted"; failures=$((failures + 1)); }
done
for unwanted in kest_demo_game kest_bench kest_tools gtest kest_test_support; do
  if grep -q "^$unwanted:" <<<"$targets"; then echo "FAIL: release build has $unwanted"; failures=$((failures + 1)); fi
done
echo "ok: release builds only launcher and KestSetup"
expect "release without a certificate says so" ok "launcher.exe and KestSetup.exe will be UNSIGNED"
# A signing certificate that cannot be used stops the configure, before anything is built.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kest Test Publisher" -keyout "$work/key.pem" \
  -out "$work/cert.pem" 2>/dev/null
printf 'right\n' > "$work/right.txt"
printf 'wrong\n' > "$work/wrong.txt"
openssl pkcs12 -export -in "$work/cert.pem" -inkey "$work/key.pem" -passout "file:$work/right.txt" -out "$work/cert.pfx"
write "$P" "$H" "$T" "$D" "$good_key" "$good_hmac"
echo 'set(KEST_SIGN_PFX "missing.pfx")' >> "$work/release.cmake"
expect "missing certificate and password file, both at once" refused "2 problem(s)"
expect "missing certificate, named" refused "KEST_SIGN_PFX: $work/missing.pfx does not exist"
extra=(-DKEST_SIGN_PFX="$work/cert.pfx" -DKEST_SIGN_PASSWORD_FILE="$work/wrong.txt")
expect "wrong password, given on the command line over the file's" refused "cannot open KEST_SIGN_PFX"
extra=(-DKEST_SIGN_PFX="$work/cert.pfx" -DKEST_SIGN_PASSWORD_FILE="$work/right.txt")
expect "certificate from the command line" ok "signs launcher.exe and KestSetup.exe with $work/cert.pfx: .*Kest Test Publisher"
extra=(-DKEST_SIGN_PFX=)
expect "no certificate from the command line over the file's" ok "will be UNSIGNED"
extra=()
write "https://patch.example.com/kest/" "https://www.example.com" "$T" "www.example.com" "$good_key" "$good_hmac"
expect "template placeholders" refused "KEST_PATCH_BASE_URL is still the template's example"
expect "template placeholders, every one" refused "KEST_WEB_DOMAIN is still the template's example"
write "$P" "$H/" "$T" "$D" "$good_key" "$good_hmac";           expect "home page with trailing /" refused "must not end in \"/\""
write "$P" "$H" "$T" "kest.test" "$good_key" "$good_hmac";     expect "web domain not the home page's host" refused "is not the home page's host"
write "http://127.0.0.1/" "$H/" "$T" "$D" "$demo_key" "$demo_hmac"
expect "every problem at once" refused "5 problem(s)"
write "$P" "$H" "$T" "$D" "$demo_key" "$good_hmac";            expect "demo public key" refused "demo public key"
write "$P" "$H" "$T" "$D" "$good_key;$demo_key" "$good_hmac";  expect "demo key among others" refused "demo public key"
write "$P" "$H" "$T" "$D" "$good_key" "$demo_hmac";            expect "demo launch-token key" refused "demo launch-token key"
write "https://127.0.0.1:8443/" "$H" "$T" "$D" "$good_key" "$good_hmac"; expect "loopback patch server" refused "loopback"
write "$P" "https://localhost" "$T" "$D" "$good_key" "$good_hmac";        expect "loopback home page" refused "loopback"
write "http://patch.example.com/" "$H" "$T" "$D" "$good_key" "$good_hmac"; expect "plain http" refused "https"
write "$P" "$H" "$T" "localhost" "$good_key" "$good_hmac";      expect "loopback web domain" refused "loopback"
write "$P" "$H" "$T" "$D" "abc" "$good_hmac";                  expect "short public key" refused "64 hex digits"
# A release believes only a signed status.json, says so, and cannot be configured otherwise.
write "$P" "$H" "$T" "$D" "$good_key" "$good_hmac";            expect "signed status.json" ok "status.json only with a valid status.json.sig"
# The one file that holds the choice is compiled with it on.
if grep -A3 'status_trust\.cpp\.obj:' "$work/build/build.ninja" | grep -q 'KEST_STATUS_SIGNATURE_REQUIRED=1'; then
  echo "ok: status_trust.cpp requires the signature"
else
  echo "FAIL: status_trust.cpp is not compiled with KEST_STATUS_SIGNATURE_REQUIRED=1"; failures=$((failures + 1))
fi
echo 'set(KEST_REQUIRE_SIGNED_STATUS OFF)' >> "$work/release.cmake"
expect "unsigned status.json in a release" refused "KEST_REQUIRE_SIGNED_STATUS must be ON in a release"
exit $((failures > 0))
