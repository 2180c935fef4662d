#!/usr/bin/env bash
# Checks the Authenticode signatures of a build's two programs before they ship.
#   scripts/check-release.sh [--ca CA.pem] BIN_DIR
# BIN_DIR is the build's bin/ folder, with launcher.exe and KestSetup.exe. For each program,
# and for the launcher that KestSetup.exe carries (resource RCDATA 201, the file the setup
# installs), it prints the signer's subject and issuer and whether the signature verifies
# (osslsigncode verify, against the system's CA store or the CA given with --ca, for the
# signatures and their timestamps), and says whether the carried launcher is byte for byte
# the signed launcher.exe.
# Exit status 0 only when all three are signed by the same publisher and verify, and the
# carried launcher is launcher.exe; 1 otherwise; 2 for a wrong call.
set -uo pipefail
ca=()
if [ "${1:-}" = "--ca" ]; then
  [ $# -ge 2 ] || { echo "usage: $0 [--ca CA.pem] BIN_DIR" >&2; exit 2; }
  ca=(-CAfile "$2" -TSA-CAfile "$2")
  shift 2
fi
[ $# -eq 1 ] || { echo "usage: $0 [--ca CA.pem] BIN_DIR" >&2; exit 2; }
bin=$1
for f in launcher.exe KestSetup.exe; do
  [ -f "$bin/$f" ] || { echo "$bin/$f: missing" >&2; exit 2; }
done
command -v osslsigncode >/dev/null || { echo "osslsigncode is not installed (scripts/bootstrap.sh installs it)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Writes resource RCDATA 201 of a PE file to a file; fails when there is none.
extract_launcher() {
  python3 - "$1" "$2" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
if data[pe:pe + 4] != b"PE\0\0":
    sys.exit("not a PE file")
sections, opt_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
opt = pe + 24
dirs = opt + (112 if struct.unpack_from("<H", data, opt)[0] == 0x20B else 96)
rsrc_rva = struct.unpack_from("<I", data, dirs + 2 * 8)[0]
table = [struct.unpack_from("<IIII", data, opt + opt_size + 40 * i + 8) for i in range(sections)]
def offset(rva):
    for vsize, vaddr, raw_size, raw_ptr in table:
        if vaddr <= rva < vaddr + max(vsize, raw_size):
            return raw_ptr + rva - vaddr
    sys.exit("resource address outside every section")
if not rsrc_rva:
    sys.exit("no resources")
base = offset(rsrc_rva)
def find(directory, wanted):  # wanted: an id, or None for the first entry
    named, ids = struct.unpack_from("<HH", data, base + directory + 12)
    for i in range(named + ids):
        name, target = struct.unpack_from("<II", data, base + directory + 16 + 8 * i)
        if wanted is None or (not name & 0x80000000 and name == wanted):
            return target
    sys.exit("no RCDATA 201 resource")
by_name = find(0, 10) & 0x7FFFFFFF           # RT_RCDATA
by_lang = find(by_name, 201) & 0x7FFFFFFF
entry = find(by_lang, None)
rva, size = struct.unpack_from("<II", data, base + entry)
start = offset(rva)
open(sys.argv[2], "wb").write(data[start:start + size])
PY
}

problems=0
signers=()
# check LABEL FILE: prints the signer and the verdict, records the signer.
check() {
  local label=$1 file=$2 out subject issuer
  out=$(osslsigncode verify "${ca[@]}" -in "$file" 2>&1)
  local rc=$?
  subject=$(awk '/^Signer.s certificate:/{s=1} s && /Subject:/{sub(/^[ \t]*Subject: /, ""); print; exit}' <<<"$out")
  issuer=$(awk '/^Signer.s certificate:/{s=1} s && /Issuer :/{sub(/^[ \t]*Issuer : /, ""); print; exit}' <<<"$out")
  if [ -z "$subject" ]; then
    echo "$label: NOT SIGNED"
    problems=$((problems + 1))
    signers+=("")
    return
  fi
  signers+=("$subject|$issuer")
  if [ $rc -eq 0 ] && grep -q '^Signature verification: ok' <<<"$out"; then
    echo "$label: signed by $subject (issuer $issuer), signature ok"
  else
    echo "$label: signed by $subject (issuer $issuer), signature FAILS:"
    grep -i 'error\|fail\|mismatch' <<<"$out" | sed 's/^/    /' | head -5
    problems=$((problems + 1))
  fi
  if grep -q '^Timestamp is not available' <<<"$out"; then
    echo "    (no timestamp: the signature stops verifying when the certificate expires)"
  fi
}

check launcher.exe "$bin/launcher.exe"
check KestSetup.exe "$bin/KestSetup.exe"
if extract_launcher "$bin/KestSetup.exe" "$work/embedded.exe" 2>"$work/extract.txt"; then
  check "KestSetup.exe's launcher (RCDATA 201)" "$work/embedded.exe"
  if cmp -s "$work/embedded.exe" "$bin/launcher.exe"; then
    echo "KestSetup.exe's launcher (RCDATA 201): the same file as launcher.exe"
  else
    echo "KestSetup.exe's launcher (RCDATA 201): DIFFERS from launcher.exe (built before launcher.exe was signed, or from another build)"
    problems=$((problems + 1))
  fi
else
  echo "KestSetup.exe: cannot read its launcher: $(cat "$work/extract.txt")"
  problems=$((problems + 1))
fi
if [ "${signers[0]}" != "${signers[1]}" ] || [ "${signers[0]}" != "${signers[2]:-}" ]; then
  echo "the programs are NOT signed by one publisher"
  problems=$((problems + 1))
fi
if [ $problems -eq 0 ]; then
  echo "ok: both programs and the launcher KestSetup.exe installs are signed by ${signers[0]%%|*}"
  exit 0
fi
echo "$problems problem(s): do not ship this build"
exit 1
