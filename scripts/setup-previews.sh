#!/usr/bin/env bash
# Renders every setup screen with KestSetup.exe --preview under Wine: each preview state in
# every language at 100 %, English also at 200 % (KEST_LAUNCHER_DPI=192), converted from BMP
# to PNG in build/setup-previews/. Then one contact sheet per state with all 16 languages
# (docs/setup/sheet-STATE.jpg), and the English install, installing, done and uninstall screens
# (docs/setup/STATE.png, with install-2x.png at 200 %).
# Usage: scripts/setup-previews.sh [--no-docs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${KEST_BUILD_DIR:-$root/build}"
out="$build/setup-previews"
states="install refused lowspace uac declined installing done exists uninstall unblocked removed langs"
langs="en de es fr it pl pt ro tr hu cs el nl da ru br"

if [ "${1:-}" = "--in-session" ]; then
  winpath() { echo "Z:${1//\//\\}"; }
  for state in $states; do
    for lang in $langs; do
      "$root/scripts/winerun" "$build/bin/KestSetup.exe" --preview "$state" "$lang" "$(winpath "$out/$state-$lang.bmp")"
    done
    KEST_LAUNCHER_DPI=192 "$root/scripts/winerun" "$build/bin/KestSetup.exe" --preview "$state" en \
      "$(winpath "$out/$state-en-2x.bmp")"
  done
  exit 0
fi

"$root/scripts/bootstrap.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$build" --target KestSetup
export KEST_WINEPREFIX="${KEST_WINEPREFIX:-$build/wine/prefix}"
rm -rf "$out"
mkdir -p "$out"
"$root/scripts/wine-session" "$0" --in-session
# GDI leaves alpha 0 where it drew text and frames; the window shows the colours only.
for bmp in "$out"/*.bmp; do convert "$bmp" -alpha off "${bmp%.bmp}.png" && rm "$bmp"; done
missing=0
for state in $states; do
  for lang in $langs; do [ -f "$out/$state-$lang.png" ] || { echo "missing: $state $lang" >&2; missing=1; }; done
done
[ "$missing" = 0 ] || exit 1
echo "setup-previews: $(ls "$out" | wc -l) screens in $out"
[ "${1:-}" = "--no-docs" ] && exit 0

mkdir -p "$root/docs/setup"
for state in $states; do
  files=()
  for lang in $langs; do files+=("$out/$state-$lang.png"); done
  montage "${files[@]}" -tile 4x4 -geometry 560x280+4+4 -background '#0b0908' \
    -quality 82 "$root/docs/setup/sheet-$state.jpg"
done
for state in install installing done uninstall; do cp "$out/$state-en.png" "$root/docs/setup/$state.png"; done
cp "$out/install-en-2x.png" "$root/docs/setup/install-2x.png"
echo "setup-previews: contact sheets and screens in docs/setup/"
