#!/usr/bin/env bash
# The demo from a fresh clone: installs what is missing, builds, publishes a small sample
# game (V1 and V2) with kest-publish and the demo key, serves it on 127.0.0.1:18480 (the
# development patch server), and runs the real launcher.exe under Wine from an empty
# install folder in build/demo-run/Kest/: it installs the game, and Play starts it.
# With a display (DISPLAY set) the window opens there; close it to end the demo.
# Without one, it runs on a private Xvfb display, saves a screenshot of the installed
# launcher to build/demo-run/launcher.png, and stops.
# Telemetry goes to a loopback collector on 127.0.0.1:18481 (KEST_TELEMETRY_URL), which
# appends each event as one JSON line to build/demo-run/telemetry.jsonl. A first, short run
# against a server without its update list leaves a real "patch_failed" event there; each
# complete pass adds the launcher's system report.
# The sample game ships a requirements.txt (Windows 10, x64, Direct3D 11_0, a few imports
# and one probe DLL), which the launcher checks before it enables Play.
#
# scripts/demo.sh missing-dll: the game also ships a probe DLL whose dependency is left out,
# and the launcher's status line warns about it instead of saying the game is ready.
#
# scripts/demo.sh maintenance: the same, but the server is in maintenance: a maintenance
# that started a quarter of an hour ago, at its "deploying" step, ends in five minutes, when
# the script opens the server again ("The server is back online", "Patch 1.42 is live.").
# The launcher polls every 5 s instead of every minute (KEST_DEV_GATE_POLL, development
# builds only). Without a display it saves screenshots of a scheduled maintenance, a running
# one with its steps, and the days before a first opening to build/demo-run/maintenance-*.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${KEST_BUILD_DIR:-$root/build}"
demo="$build/demo-run"
export KEST_WINEPREFIX="$build/wine/prefix"

shot() {
  xwd -root -silent > "$demo/screen.xwd"
  convert xwd:"$demo/screen.xwd" -crop "$1" +repage "$2"
  rm -f "$demo/screen.xwd"
}
# The window is centred on the 1280x800 desktop of wine-session: 840x420 at (220, 190).
launcher_crop=840x420+220+190

# The news and changelog feed: kest_demo_news.exe serves it over HTTPS on loopback with a CA
# it trusts in this prefix only while it runs, and the launcher finds it through
# KEST_LAUNCHER_HOMEPAGE.
news_pid=
start_news() {
  rm -f "$demo/news.url" "$demo/news.stop"
  "$root/scripts/winerun" "$build/bin/kest_demo_news.exe" "Z:${demo//\//\\}\\news.url" \
    "Z:${demo//\//\\}\\news.stop" >"$demo/news.log" 2>&1 &
  news_pid=$!
  for _ in $(seq 1 120); do
    [ -s "$demo/news.url" ] && break
    sleep 0.25
  done
  if [ -s "$demo/news.url" ]; then
    export KEST_LAUNCHER_HOMEPAGE="$(cat "$demo/news.url")"
  else
    echo "demo: the news server did not start (see $demo/news.log); the launcher shows no news"
  fi
}
stop_news() {
  [ -n "$news_pid" ] || return 0
  touch "$demo/news.stop"
  wait "$news_pid" 2>/dev/null || true
  news_pid=
}

if [ "${1:-}" = "--in-session-maintenance" ]; then
  start_news
  trap stop_news EXIT
  publish="$build/tools/kest-publish"
  status() {
    "$publish" status "$demo/server/status.json" --v2 open --key "$root/config/demo-keys/demo-ed25519.secret" \
      "$@" >/dev/null 2>&1
  }
  now=$(date +%s)
  ends=$((now + 300))
  active=(--maintenance on --starts $((now - 900)) --ends "$ends" --changelog-version 1.42
          --reason "Weekly maintenance")
  if [ "$2" = headless ]; then
    export KEST_DEV_GATE_POLL=1,0
    # A maintenance announced for later today (or tomorrow, near midnight): Play stays open.
    status --maintenance on --starts $((now + 7200)) --ends $((now + 14400)) --changelog-version 1.42 \
      --reason "Weekly maintenance"
    "$root/scripts/winerun" "$demo/Kest/launcher.exe" &
    pid=$!
    for _ in $(seq 1 60); do
      [ -f "$demo/Kest/launcher.hashcache" ] && break
      sleep 0.5
    done
    sleep 3
    shot "$launcher_crop" "$demo/maintenance-scheduled.png"
    # Before the game's first opening, nine days ahead: Play locked until then.
    status --maintenance off --opens $((now + 9 * 86400))
    sleep 4
    shot "$launcher_crop" "$demo/maintenance-before-opening.png"
    # Running, at its third step: Play locked, the steps with the times of the done ones.
    status "${active[@]}" --phase verifying --steps-done $((now - 840)),$((now - 300))
    sleep 4
    shot "$launcher_crop" "$demo/maintenance-active.png"
    # Open again: the lock lifts, a fresh pass runs, the launcher announces the patch.
    status --maintenance off --phase open --changelog-version 1.42
    sleep 6
    shot "$launcher_crop" "$demo/maintenance-open.png"
    "$root/scripts/winerun" taskkill /im launcher.exe >/dev/null 2>&1 || true
    wait "$pid" 2>/dev/null || true
    echo "demo: screenshots saved to $demo/maintenance-{scheduled,active,before-opening,open}.png"
  else
    export KEST_DEV_GATE_POLL=5,0
    status "${active[@]}" --phase deploying --steps-done $((now - 840))
    echo "demo: the server is in maintenance until $(date -d "@$ends" +%H:%M); PLAY stays locked until then"
    (
      sleep $((ends - $(date +%s) + 5))
      status --maintenance off --phase open --changelog-version 1.42
      echo "demo: the server is open again: PLAY unlocks at the launcher's next poll"
    ) &
    opener=$!
    "$root/scripts/winerun" "$demo/Kest/launcher.exe" || true
    kill "$opener" 2>/dev/null || true
  fi
  exit 0
fi

if [ "${1:-}" = "--in-session" ] && [ "$2" = setup ]; then
  # The installer as a new player meets it: choose a folder, Install, and with "Open the
  # launcher now" on, Finish starts the installed launcher, which patches the sample game.
  echo "demo: starting KestSetup.exe; install, then the launcher patches from 127.0.0.1:18480"
  echo "demo: to remove it again, run KestSetup.exe once more (Open launcher) or use 'wine uninstaller'"
  "$root/scripts/winerun" "$build/bin/KestSetup.exe" || true
  while pgrep -f "launcher.exe" >/dev/null; do sleep 1; done  # until the player closes the launcher
  echo "demo: telemetry events in $demo/telemetry.jsonl:"
  sed 's/^/  /' "$demo/telemetry.jsonl" 2>/dev/null || echo "  (none)"
  exit 0
fi

if [ "${1:-}" = "--in-session" ]; then
  start_news
  trap stop_news EXIT
  # The update list is held back for one launcher run: the index fetch answers 404, and the
  # launcher reports "patch_failed" (step "unreachable", code 404) to the collector.
  mv "$demo/server/index.txt" "$demo/server/index.txt.held"
  echo "demo: a first launcher run without the update list on the server (telemetry: patch_failed)"
  "$root/scripts/winerun" "$demo/Kest/launcher.exe" &
  pid=$!
  for _ in $(seq 1 60); do
    [ -s "$demo/telemetry.jsonl" ] && break
    sleep 0.5
  done
  "$root/scripts/winerun" taskkill /im launcher.exe >/dev/null 2>&1 || true  # WM_CLOSE, as a user closes it
  wait "$pid" 2>/dev/null || true
  mv "$demo/server/index.txt.held" "$demo/server/index.txt"
  echo "demo: telemetry events so far, in $demo/telemetry.jsonl:"
  sed 's/^/  /' "$demo/telemetry.jsonl" 2>/dev/null || echo "  (none)"

  if [ "$2" = headless ]; then
    "$root/scripts/winerun" "$demo/Kest/launcher.exe" &
    pid=$!
    for _ in $(seq 1 60); do
      [ -f "$demo/Kest/launcher.hashcache" ] && break
      sleep 0.5
    done
    sleep 2
    shot "$launcher_crop" "$demo/launcher.png"
    echo "demo: the launcher installed the sample game into $demo/Kest"
    echo "demo: screenshot saved to $demo/launcher.png"
    # Press PLAY, as a player would: the launcher starts the game client and quits.
    # The centre of PLAY: layout (134, 350) in the window.
    xdotool mousemove 354 540 click 1
    for _ in $(seq 1 40); do
      [ -f "$demo/Kest/kest-game-result.txt" ] && break
      sleep 0.5
    done
    sleep 2
    shot 800x500+0+0 "$demo/game.png"
    echo "demo: PLAY started the game client: $(cut -d' ' -f1- "$demo/Kest/kest-game-result.txt" 2>/dev/null || echo 'no answer')"
    echo "demo: screenshot saved to $demo/game.png"
    kill "$pid" 2>/dev/null || true
    echo "demo: telemetry events in $demo/telemetry.jsonl: $(wc -l < "$demo/telemetry.jsonl")"
  else
    echo "demo: starting the launcher; it installs the game, then press PLAY (close the window to end)"
    "$root/scripts/winerun" "$demo/Kest/launcher.exe" || true
  fi
  exit 0
fi

variant="${1:-clean}"
case "$variant" in
  clean|missing-dll|maintenance|setup) ;;
  *) echo "usage: scripts/demo.sh [missing-dll|maintenance|setup]" >&2; exit 2 ;;
esac

"$root/scripts/bootstrap.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$build"

if [ "${1:-}" = setup ] && [ -z "${DISPLAY:-}" ]; then
  # Without a display the journey runs as its test: the setup window driven like a player,
  # the installed launcher patching from 127.0.0.1:18480, and the uninstall.
  echo "demo: no display; running the whole install -> patch -> uninstall journey under Wine"
  exec flock /tmp/kest-dev-port.lock "$root/scripts/wine-session" \
    ctest --test-dir "$build" -R SetupJourney --output-on-failure
fi

# A small sample game: the stand-in game client and some data, for both clients.
rm -rf "$demo"
mkdir -p "$demo/sample/v1/data" "$demo/sample/v2/Data" "$demo/Kest"
cp "$build/bin/kest_demo_game.exe" "$demo/sample/v1/kest.exe"
cp "$build/bin/kest_demo_game.exe" "$demo/sample/v2/Kest.exe"
head -c 3000000 /dev/urandom > "$demo/sample/v1/data/world.pak"
head -c 1500000 /dev/urandom > "$demo/sample/v1/data/music.pak"
echo "Kest demo release" > "$demo/sample/v1/readme.txt"
cp "$build/demo-dlls/kest_engine.dll" "$demo/sample/v1/kest_engine.dll"
printf '# What the sample game needs (TAB-separated).\nv\t1\nos_min\t10.0.0\narch\tx64\nd3d_fl_min\t11_0\nimport\tkernel32.dll\nimport\tuser32.dll\ndynamic\td3d11.dll\nprobe\tkest_engine.dll\n' \
  > "$demo/sample/v1/requirements.txt"
if [ "$variant" = missing-dll ]; then
  # kest_audio.dll imports kest_audio_codec.dll, which is not shipped: the probe fails (126).
  cp "$build/demo-dlls/kest_audio.dll" "$demo/sample/v1/kest_audio.dll"
  printf 'probe\tkest_audio.dll\n' >> "$demo/sample/v1/requirements.txt"
fi
head -c 800000 /dev/urandom > "$demo/sample/v2/Data/level1.bin"
"$build/tools/kest-publish" publish "$root/config/demo-keys/demo-ed25519.secret" "$demo/server" \
  "$demo/sample/v1" "$demo/sample/v2" demo-alpha-1
# Signed like the index (status.json.sig): a release launcher believes nothing else.
"$build/tools/kest-publish" status "$demo/server/status.json" --maintenance off --v2 open \
  --key "$root/config/demo-keys/demo-ed25519.secret" >/dev/null 2>&1
cp "$build/bin/launcher.exe" "$demo/Kest/launcher.exe"

# Any static HTTP server will do; this is Python's.
python3 -m http.server 18480 --bind 127.0.0.1 --directory "$demo/server" >"$demo/server.log" 2>&1 &
server=$!
# The telemetry collector: the tests' loopback server, answering 204 to each event and
# appending it to telemetry.jsonl. The launcher finds it through KEST_TELEMETRY_URL.
python3 "$root/tests/support/http_test_server.py" --port 18481 --port-file "$demo/collector.port" \
  --collect "$demo/telemetry.jsonl" >"$demo/collector.log" 2>&1 &
collector=$!
export KEST_TELEMETRY_URL=http://127.0.0.1:18481
trap 'kill $server $collector 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do
  python3 -c 'import socket; socket.create_connection(("127.0.0.1", 18480), 0.2)' 2>/dev/null &&
    [ -f "$demo/collector.port" ] && break
  sleep 0.1
done

mode=windowed
[ -n "${DISPLAY:-}" ] || mode=headless
if [ "${1:-}" = maintenance ]; then
  "$root/scripts/wine-session" "$0" --in-session-maintenance "$mode"
else
  [ "${1:-}" = setup ] && mode=setup
  "$root/scripts/wine-session" "$0" --in-session "$mode"
fi
