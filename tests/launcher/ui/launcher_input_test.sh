#!/usr/bin/env bash
# The real launcher.exe driven through the X server with xdotool, as a player would: the
# language panel and a choice of German (stored and shown), the settings panel closed with
# Escape, a drag on the left column, and the close button. Observed through settings.cfg,
# pixels of the screen and the process's end. Runs inside scripts/wine-session, whose
# 1280x800 Wine desktop centres the 840x420 window at (220, 190).
# Usage: launcher_input_test.sh WINERUN PREFIX LAUNCHER_EXE
set -uo pipefail
winerun=$1 prefix=$2 launcher=$3
dir=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
# On a failure the screen is kept beside the test for a look: launcher_input_failure.png.
fail() {
  echo "FAILED: $*"
  xwd -root -silent | convert xwd:- "${KEST_INPUT_TEST_SHOT:-/tmp/launcher_input_failure.png}" 2>/dev/null &&
    echo "screen: ${KEST_INPUT_TEST_SHOT:-/tmp/launcher_input_failure.png}"
  exit 1
}
pixel() { xwd -root -silent | convert xwd:- -format "%[pixel:p{$1,$2}]" info: 2>/dev/null; }
# Waits (up to 20 s) until the pixel at (x, y) is, or is not, the given colour.
wait_pixel() {
  local x=$1 y=$2 op=$3 colour=$4
  for _ in $(seq 1 100); do
    local now; now=$(pixel "$x" "$y")
    if [ "$op" = is ] && [ "$now" = "$colour" ]; then return 0; fi
    if [ "$op" = not ] && [ "$now" != "$colour" ]; then return 0; fi
    sleep 0.2
  done
  return 1
}

cp "$launcher" "$dir/launcher.exe"
cd "$dir"
# The desktop's colour from its far corner: a window of an earlier program may still be
# going away in the middle of the screen.
desktop=$(pixel 1275 795)
export KEST_LAUNCHER_HOMEPAGE=http://127.0.0.1:1  # no news requests
"$winerun" --prefix "$prefix" "$dir/launcher.exe" &
pid=$!
# settings.cfg is seeded before the window is made; then the window must cover (225, 400).
for _ in $(seq 1 100); do [ -f "$dir/settings.cfg" ] && break; sleep 0.2; done
wait_pixel 225 400 not "$desktop" || fail "the window did not appear at (220, 190)"
sleep 0.5  # its first paint
wx=220 wy=190

# The flag opens the language list; Deutsch is the second row of its first column.
xdotool mousemove $((wx + 724)) $((wy + 25)) click 1
sleep 0.3
xdotool mousemove $((wx + 490)) $((wy + 116)) click 1
for _ in $(seq 1 50); do grep -q "language=de" "$dir/settings.cfg" 2>/dev/null && break; sleep 0.2; done
grep -q "language=de" "$dir/settings.cfg" || fail "choosing Deutsch was not stored: $(cat "$dir/settings.cfg")"

# The cog opens the settings panel over the news; Escape closes it again.
probe_x=$((wx + 700)) probe_y=$((wy + 160))
closed=$(pixel $probe_x $probe_y)
xdotool mousemove $((wx + 756)) $((wy + 25)) click 1
wait_pixel $probe_x $probe_y not "$closed" || fail "the settings panel did not open"
xdotool mousemove $((wx + 500)) $((wy + 200)) key Escape
wait_pixel $probe_x $probe_y is "$closed" || fail "Escape did not close the settings panel"

# A drag on the free left column moves the window by (+80, +50).
xdotool mousemove $((wx + 100)) $((wy + 300)) mousedown 1
for i in $(seq 1 10); do xdotool mousemove $((wx + 100 + 8 * i)) $((wy + 300 + 5 * i)); sleep 0.03; done
xdotool mouseup 1
wx=$((wx + 80)) wy=$((wy + 50))
# (305, 640) lies below the window's old place: the window shows there only once it moved.
# (The place it left is repainted by Wine's desktop process, sometimes late: not probed.)
wait_pixel $((wx + 5)) $((wy + 400)) not "$desktop" || fail "the drag did not move the window"

# The close button ends the launcher within the entry's time.
start=$(date +%s%N)
xdotool mousemove $((wx + 820)) $((wy + 25)) click 1
for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the close button did not end the launcher within 5 s"
wait "$pid"; rc=$?
pid=
[ "$rc" = 0 ] || fail "the launcher ended with $rc"
echo "passed: language, Escape, drag and close ($(( ($(date +%s%N) - start) / 1000000 )) ms to close)"
