#!/usr/bin/env bash
# Creates the project's Wine prefix once (no Mono/Gecko, Tahoma installed, Windows 10,
# a virtual desktop so that closing windows does not wait for a window manager).
# Usage: KEST_WINEPREFIX=DIR scripts/wine-prefix.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-env.sh"
stamp="$WINEPREFIX/.kest-ready"

# Wine's Tahoma has no Greek letters: link DejaVu Sans (fonts-dejavu-core) to it, as Windows
# links fonts for scripts a face lacks, so Greek shows (and measures) as letters, not boxes.
link_greek_font() {
  [ -f "$WINEPREFIX/.kest-fontlink" ] && return 0
  cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf \
     "$WINEPREFIX/drive_c/windows/Fonts/"
  # Wine looks the bold face's links up under its full name.
  local key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
  "$KEST_WINE" reg add "$key" /v Tahoma /t REG_MULTI_SZ /d 'DejaVuSans.ttf,DejaVu Sans' /f >/dev/null 2>&1
  "$KEST_WINE" reg add "$key" /v 'Tahoma Bold' /t REG_MULTI_SZ /d 'DejaVuSans-Bold.ttf,DejaVu Sans' /f \
    >/dev/null 2>&1
  "$KEST_WINESERVER" -w
  touch "$WINEPREFIX/.kest-fontlink"
}

# A program that crashes ends at once with Wine's backtrace on stderr, instead of waiting
# for somebody to close the crash dialog (a crashed test would run into ctest's time-out).
quiet_crashes() {
  [ -f "$WINEPREFIX/.kest-quiet-crashes" ] && return 0
  "$KEST_WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  "$KEST_WINESERVER" -w
  touch "$WINEPREFIX/.kest-quiet-crashes"
}

if [ -f "$stamp" ]; then
  link_greek_font
  quiet_crashes
  exit 0
fi
rm -rf "$WINEPREFIX" "$HOME"
mkdir -p "$HOME" "$(dirname "$WINEPREFIX")"
"$KEST_WINE" wineboot -i >/dev/null 2>&1
"$KEST_WINESERVER" -w
cp /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
"$KEST_WINE" winecfg -v win10 >/dev/null 2>&1
"$KEST_WINE" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
"$KEST_WINE" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1280x800 /f >/dev/null 2>&1
"$KEST_WINESERVER" -w
link_greek_font
quiet_crashes
touch "$stamp"
