#!/usr/bin/env bash
# Renders the launcher window's screens (ready to play, downloading, maintenance, the three
# panels, news offline, German at 150 %) under Wine with the real window and a loopback
# HTTPS news feed, and keeps them in docs/. Run after changing the window or its art.
# Usage: scripts/launcher-screens.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${KEST_BUILD_DIR:-$root/build}"

"$root/scripts/bootstrap.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$build" --target launcher_screens
export KEST_WINEPREFIX="$build/wine/prefix"
out="$build/tests/launcher/ui/screens"
rm -rf "$out"
mkdir -p "$out"
"$root/scripts/wine-session" "$root/scripts/winerun" --prefix "$KEST_WINEPREFIX" \
  "$build/bin/launcher_screens.exe" "Z:${out//\//\\}"
cp "$out"/*.png "$root/docs/"
echo "launcher-screens: $(cd "$out" && ls *.png | tr '\n' ' ')copied to docs/"
