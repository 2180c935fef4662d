#!/usr/bin/env bash
# The real launcher.exe driven through the X server with xdotool, as a player would: the
# language panel and a choice of German (stored and shown), the settings panel closed with
# Escape, a drag on the left column, and the close button; then, in a second run, the
# client chooser switching to V2 and Enter pressing Play, which starts the V2 client.
# Observed through settings.cfg, pixels of the screen, the client's result file and the
# processes' ends. A small game (V1 and V2) published with the demo key is served on the
# development patch server's address. Runs inside scripts/wine-session, whose 1280x800 Wine
# desktop centres the 840x420 window at (220, 190).
# Usage: launcher_input_test.sh WINERUN PREFIX LAUNCHER_EXE KEST_PUBLISH DEMO_GAME_EXE DEMO_SECRET_KEY
set -uo pipefail
winerun=$1 prefix=$2 launcher=$3 publish=$4 game=$5 secret=$6
dir=$(mktemp -d)
pid= server=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null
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

mkdir -p "$dir/game/v1" "$dir/game/v2" "$dir/install"
cp "$game" "$dir/game/v1/kest.exe"
cp "$game" "$dir/game/v2/Kest.exe"
echo "world" > "$dir/game/v1/world.dat"
"$publish" publish "$secret" "$dir/server" "$dir/game/v1" "$dir/game/v2" input-test-1 >/dev/null 2>&1 ||
  fail "kest-publish could not publish the test game"
echo '{"maintenance": false, "v2Alpha": true}' > "$dir/server/status.json"
python3 -m http.server 18480 --bind 127.0.0.1 --directory "$dir/server" >/dev/null 2>&1 &
server=$!
for _ in $(seq 1 50); do
  python3 -c 'import socket; socket.create_connection(("127.0.0.1", 18480), 0.2)' 2>/dev/null && break
  sleep 0.1
done
export KEST_DEMO_GAME_EXIT=1  # the stand-in client writes its result and exits
cp "$launcher" "$dir/install/launcher.exe"
cd "$dir/install"
# The desktop's colour from its far corner: a window of an earlier program may still be
# going away in the middle of the screen.
desktop=$(pixel 1275 795)
export KEST_LAUNCHER_HOMEPAGE=http://127.0.0.1:1  # no news requests
"$winerun" --prefix "$prefix" "$dir/install/launcher.exe" &
pid=$!
# settings.cfg is seeded before the window is made; then the window must cover (225, 400).
for _ in $(seq 1 100); do [ -f "$dir/install/settings.cfg" ] && break; sleep 0.2; done
wait_pixel 225 400 not "$desktop" || fail "the window did not appear at (220, 190)"
sleep 0.5  # its first paint
wx=220 wy=190

# The flag opens the language list; Deutsch is the second row of its first column.
xdotool mousemove $((wx + 724)) $((wy + 25)) click 1
sleep 0.3
xdotool mousemove $((wx + 490)) $((wy + 116)) click 1
for _ in $(seq 1 50); do grep -q "language=de" "$dir/install/settings.cfg" 2>/dev/null && break; sleep 0.2; done
grep -q "language=de" "$dir/install/settings.cfg" || fail "choosing Deutsch was not stored: $(cat "$dir/install/settings.cfg")"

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
close_ms=$(( ($(date +%s%N) - start) / 1000000 ))

# Second run: once the V1 pass is done, the chooser under Play switches to V2 (stored as
# client=unity, and the V2 client installed), and Enter presses Play, which starts the V2
# client from unity/ and ends the launcher.
[ -f "$dir/install/kest.exe" ] || fail "the first run did not install the V1 game"
"$winerun" --prefix "$prefix" "$dir/install/launcher.exe" &
pid=$!
wx=220 wy=190
wait_pixel 225 400 not "$desktop" || fail "the second window did not appear at (220, 190)"
for _ in $(seq 1 100); do grep -q "^client=" "$dir/install/settings.cfg" 2>/dev/null && break; sleep 0.2; done
sleep 1  # the end of the pass enables the tools
# A pick made while the V1 pass's worker is still winding down starts no V2 pass (a request
# while a worker runs is dropped; only Play is remembered): as a player would, pick V1 and
# V2 again when nothing happens.
for attempt in 1 2 3; do
  if [ "$attempt" -gt 1 ]; then
    xdotool mousemove $((wx + 134)) $((wy + 397)) click 1
    sleep 0.5
    xdotool mousemove $((wx + 134)) $((wy + 250)) click 1
    sleep 0.5
  fi
  xdotool mousemove $((wx + 134)) $((wy + 397)) click 1
  sleep 0.5
  xdotool mousemove $((wx + 134)) $((wy + 279)) click 1
  for _ in $(seq 1 100); do grep -q "client=unity" "$dir/install/settings.cfg" 2>/dev/null && break; sleep 0.2; done
  grep -q "client=unity" "$dir/install/settings.cfg" || fail "choosing V2 was not stored: $(cat "$dir/install/settings.cfg")"
  # The V2 pass ends by writing its applied list; then Play is enabled again.
  for _ in $(seq 1 75); do [ -f "$dir/install/unity/.index.txt" ] && break; sleep 0.2; done
  [ -f "$dir/install/unity/.index.txt" ] && break
done
[ -f "$dir/install/unity/Kest.exe" ] || fail "the V2 client was not installed after choosing V2"
sleep 1
xdotool mousemove $((wx + 500)) $((wy + 380)) key Return
for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$pid" 2>/dev/null && fail "Enter did not start the game and end the launcher"
wait "$pid"; rc=$?
pid=
[ "$rc" = 0 ] || fail "the launcher ended with $rc after Play"
# The client writes its verdict on its own time, possibly after the launcher has ended.
for _ in $(seq 1 100); do grep -q "^valid" "$dir/install/unity/kest-game-result.txt" 2>/dev/null && break; sleep 0.2; done
grep -q "^valid" "$dir/install/unity/kest-game-result.txt" 2>/dev/null ||
  fail "the V2 client did not report a valid token: $(cat "$dir/install/unity/kest-game-result.txt" 2>/dev/null)"
echo "passed: language, Escape, drag and close (${close_ms} ms to close); V2 chosen and Enter started it"
