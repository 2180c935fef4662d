#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine, then builds
# libsodium for the Windows target once into .cache/ (reused until the version changes).
# Usage: scripts/bootstrap.sh        (safe to run again; does nothing when all is there)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  cmake ninja-build pkg-config
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine64 fonts-wine fonts-dejavu-core xvfb x11-apps xdotool imagemagick
  googletest libsodium-dev curl
  autoconf automake libtool make dpkg-dev python3 openssl osslsigncode
  nginx-light  # the download tests' real static host
  aria2        # the install benchmark's parallel peer
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Run as root:" >&2
    echo "  apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "bootstrap: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Optional: Debian's C# compiler, for the test of the C# launch-token sample (skipped without it).
"$root/demo/game/csharp/install-compiler.sh" || echo "bootstrap: without mono-mcs the C# launch-token test is skipped"

"$root/scripts/build-libsodium.sh"
