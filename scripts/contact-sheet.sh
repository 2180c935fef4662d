#!/usr/bin/env bash
# Renders the UI kit's contact sheet (every widget in each state at 100 % and 200 %) under
# Wine and keeps it as docs/kit-contact-sheet.png. Run after changing the kit or its art.
# Usage: scripts/contact-sheet.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${KEST_BUILD_DIR:-$root/build}"

"$root/scripts/bootstrap.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$build" --target kit_contact_sheet
export KEST_WINEPREFIX="$build/wine/prefix"
out="$build/tests/kit/kit-contact-sheet.png"
rm -f "$out"
"$root/scripts/wine-session" "$root/scripts/winerun" --prefix "$KEST_WINEPREFIX" \
  "$build/bin/kit_contact_sheet.exe" "Z:${out//\//\\}"
cp "$out" "$root/docs/kit-contact-sheet.png"
echo "contact-sheet: docs/kit-contact-sheet.png updated"
