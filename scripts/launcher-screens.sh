#!/usr/bin/env bash
# Renders the launcher window's screens (ready to play, downloading, maintenance, the three
# panels, news offline, German at 150 %, the update list's refusals and expiry warning in five
# languages) under Wine with the real window and a loopback HTTPS news feed, and keeps them in
# docs/. Run after changing the window or its art.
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
# The update list's four texts of one language side by side on one sheet: the window's left
# panel (status line, bars, Play) of each screen.
for sheet in "$out"/freshness-*-149.png; do
  lang=$(basename "$sheet" -149.png)
  lang=${lang#freshness-}
  montage "$out/freshness-$lang-"{149,150,151,152}.png -crop 268x420+0+0 -tile 4x1 -geometry +4+4 \
    -background '#202020' "$out/launcher-freshness-$lang.png"
  rm -f "$out/freshness-$lang-"*.png
done
cp "$out"/*.png "$root/docs/"
echo "launcher-screens: $(cd "$out" && ls *.png | tr '\n' ' ')copied to docs/"
