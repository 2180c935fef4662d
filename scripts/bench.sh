#!/usr/bin/env bash
# Prints the patch engine's speed and memory figures beside native baselines on this
# machine, in one run. Figures only: nothing here passes or fails on time.
#   scripts/bench.sh            all of it (needs about 5 GiB of free disk in build/bench-data)
#   scripts/bench.sh md5|diff|install|window
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${KEST_BUILD_DIR:-$root/build}"
bench="$build/bench-data"
export KEST_WINEPREFIX="$build/wine/prefix"
what="${1:-all}"

if [ "$what" != "--in-session" ]; then
  "$root/scripts/bootstrap.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null
  cmake --build "$build" >/dev/null
  exec "$root/scripts/wine-session" "$0" --in-session "$what"
fi
what="$2"
mkdir -p "$bench"
kb() { "$root/scripts/winerun" "$build/bin/kest_bench.exe" "$@" | tr -d '\r'; }
winpath() { echo "Z:${1//\//\\}"; }
now() { date +%s.%N; }
ratio() { python3 -c "print(f'{$1/$2:.2f}')"; }
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p"; }
server=
trap '[ -z "$server" ] || kill $server 2>/dev/null || true' EXIT
# Serves a folder on a free loopback port with Python's static server (never the development
# patch server's fixed port, which the tests hold).
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
serve() {
  [ -z "$server" ] || { kill $server 2>/dev/null || true; wait $server 2>/dev/null || true; }
  python3 -m http.server "$port" --bind 127.0.0.1 --directory "$1" > /dev/null 2>&1 &
  server=$!
  for _ in $(seq 1 50); do python3 -c 'import socket; socket.create_connection(("127.0.0.1", '"$port"'), 0.2)' 2>/dev/null && break; sleep 0.1; done
}

if [ "$what" = all ] || [ "$what" = md5 ]; then
  echo "== MD5 of a 1 GiB file (target: at least 90 % of md5sum's throughput)"
  [ -f "$bench/1gib.bin" ] || head -c 1073741824 /dev/urandom > "$bench/1gib.bin"
  cat "$bench/1gib.bin" > /dev/null  # both read from the page cache
  t0=$(now); md5sum "$bench/1gib.bin" > /dev/null; t1=$(now)
  native=$(python3 -c "print(1024/($t1-$t0))")
  line=$(kb md5 "$(winpath "$bench/1gib.bin")")
  ours=$(echo "$line" | field mib_per_s)
  echo "md5sum: $(printf '%.1f' "$native") MiB/s   launcher: $ours MiB/s   ratio: $(ratio "$ours" "$native")"
  echo "launcher: $line"
fi

if [ "$what" = all ] || [ "$what" = diff ]; then
  echo "== diff_local over 50,000 small files with a valid cache (target: at most 2 x find's time, no file read)"
  tree="$bench/many"
  if [ ! -f "$tree/index.txt" ]; then
    python3 - "$tree" <<'PY'
import hashlib, os, sys
root = sys.argv[1]
lines = []
for i in range(50000):
    rel = f"d{i // 500:03d}/f{i:05d}.dat"
    data = (b"%d" % i) * (1 + i % 7)
    os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
    with open(os.path.join(root, rel), "wb") as f:
        f.write(data)
    lines.append(f"{rel}={hashlib.md5(data).hexdigest()}\t{len(data)}\n")
with open(os.path.join(root, "index.txt"), "w") as f:
    f.writelines(lines)
PY
  fi
  find "$tree" -type f -printf '%s %T@\n' > /dev/null
  t0=$(now); find "$tree" -type f -printf '%s %T@\n' > /dev/null; t1=$(now)
  native=$(python3 -c "print($t1-$t0)")
  line=$(kb diff "$(winpath "$tree")")
  ours=$(echo "$line" | field cached_seconds)
  echo "find: $(printf '%.3f' "$native") s   diff_local with cache: $ours s   ratio: $(ratio "$ours" "$native")"
  echo "launcher: $line"
fi

if [ "$what" = all ] || [ "$what" = install ]; then
  median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
  # One tree: curl one by one, aria2c with 4 and 8 transfers, the one-stream WinHTTP floor and
  # the engine, side by side in each round (a busy moment of the machine hits them all).
  install_bench() {
    local title=$1 game=$2 tag=$3
    echo "== first install of $title from the loopback server"
    rm -rf "$bench/server-$tag" && "$build/tools/kest-publish" publish "$root/config/demo-keys/demo-ed25519.secret" \
      "$bench/server-$tag" "$game" > /dev/null
    echo '{}' > "$bench/server-$tag/status.json"
    serve "$bench/server-$tag"
    # The index's paths, percent-encoded, as URLs; and aria2c's list (each URL with its file name).
    python3 - "$bench/server-$tag/index.txt" "$bench/urls-$tag.txt" "$bench/aria2-$tag.txt" "$port" <<'PY'
import sys, urllib.parse
index, urls, aria, port = sys.argv[1:]
paths = [line.split("=", 1)[0] for line in open(index, encoding="utf-8") if "=" in line]
with open(urls, "w", encoding="utf-8") as u, open(aria, "w", encoding="utf-8") as a:
    for p in paths:
        p = p.replace("\\", "/")
        url = f"http://127.0.0.1:{port}/get/" + urllib.parse.quote(p)
        u.write(url + "\n")
        a.write(f"{url}\n  out={p}\n")
PY
    local rounds=${KEST_BENCH_ROUNDS:-3} curl_t=() a4_t=() a8_t=() floor_t=() engine_t=() peak=() t0 t1 line floor_line
    for round in $(seq 1 "$rounds"); do
      rm -rf "$bench/curl" && mkdir -p "$bench/curl"
      t0=$(now)
      while read -r u; do curl -s -o "$bench/curl/x" "$u"; done < "$bench/urls-$tag.txt"
      t1=$(now); curl_t+=("$(python3 -c "print($t1-$t0)")")
      for j in 4 8; do
        rm -rf "$bench/aria2" && mkdir -p "$bench/aria2"
        t0=$(now)
        aria2c -q -j$j -i "$bench/aria2-$tag.txt" -d "$bench/aria2" --allow-overwrite=true --auto-file-renaming=false
        t1=$(now)
        if [ $j = 4 ]; then a4_t+=("$(python3 -c "print($t1-$t0)")"); else a8_t+=("$(python3 -c "print($t1-$t0)")"); fi
      done
      rm -rf "$bench/aria2"
      floor_line=$("$root/scripts/winerun" "$build/bin/winhttp_floor.exe" "http://127.0.0.1:$port/" \
        "$(winpath "$bench/server-$tag/index.txt")" "$(winpath "$bench/curl/floor.bin")" | tr -d '\r')
      floor_t+=("$(echo "$floor_line" | field seconds)")
      rm -rf "$bench/install" && mkdir -p "$bench/install"
      line=$(kb install "http://127.0.0.1:$port/" "$(winpath "$bench/install")")
      engine_t+=("$(echo "$line" | field seconds)")
      peak+=("$(echo "$line" | field peak_working_set_mib)")
      echo "round $round: curl ${curl_t[-1]} s   aria2c -j4 ${a4_t[-1]} s   aria2c -j8 ${a8_t[-1]} s   WinHTTP floor ${floor_t[-1]} s   launcher engine ${engine_t[-1]} s (peak ${peak[-1]} MiB)"
    done
    # The memory bound at the most transfers settings.cfg allows.
    rm -rf "$bench/install" && mkdir -p "$bench/install"
    local line16
    line16=$(KEST_BENCH_CONNECTIONS=16 kb install "http://127.0.0.1:$port/" "$(winpath "$bench/install")")
    echo "launcher engine with 16 connections: $(echo "$line16" | field seconds) s, peak working set $(echo "$line16" | field peak_working_set_mib) MiB"
    rm -rf "$bench/install" "$bench/curl"
    local c a4 a8 f e p
    c=$(median "${curl_t[@]}"); a4=$(median "${a4_t[@]}"); a8=$(median "${a8_t[@]}")
    f=$(median "${floor_t[@]}"); e=$(median "${engine_t[@]}"); p=$(printf '%s\n' "${peak[@]}" | sort -g | tail -1)
    echo "median of $rounds: curl one by one $(printf '%.2f' "$c") s   aria2c -j4 $(printf '%.2f' "$a4") s   aria2c -j8 $(printf '%.2f' "$a8") s   WinHTTP floor $(printf '%.2f' "$f") s   launcher engine $(printf '%.2f' "$e") s   engine peak working set $p MiB"
    echo "launcher / curl: $(ratio "$e" "$c")   launcher / aria2c -j4: $(ratio "$e" "$a4")   launcher / aria2c -j8: $(ratio "$e" "$a8")   launcher / floor: $(ratio "$e" "$f")"
    echo "launcher (last round): $line"
  }

  game="$bench/game"
  if [ ! -d "$game" ]; then
    mkdir -p "$game/big" "$game/small"
    for i in 1 2 3; do head -c 268435456 /dev/urandom > "$game/big/pack$i.kpk"; done
    head -c 134217728 /dev/urandom > "$game/big/movie.bin"
    for i in $(seq 1 400); do head -c $((i * 1300)) /dev/urandom > "$game/small/file$i.dat"; done
  fi
  install_bench "a 1 GiB tree (404 files)" "$game" 1gib

  # About 5,000 files from a few hundred bytes to ~10 MB, ~700 MB in all, in nested folders,
  # some names with spaces and letters beyond ASCII.
  many="$bench/game5k"
  if [ ! -f "$many.complete" ]; then
    rm -rf "$many"
    python3 - "$many" <<'PY'
import math, os, random, sys
root = sys.argv[1]
rng = random.Random(26)
names = ["data", "Texturen Ü", "sons été", "Ñandú", "maps", "niveaux", "Grafik", "ui elements"]
for i in range(5000):
    if i % 50 == 0:
        size = rng.randint(1 << 20, 10 << 20)  # 100 files of 1 to 10 MB
    else:
        size = int(math.exp(rng.uniform(math.log(300), math.log(200_000))))
    folder = os.path.join(root, names[i % len(names)], f"part {i % 37:02d}", f"sub{i % 5}")
    os.makedirs(folder, exist_ok=True)
    name = f"file {i:04d}.dat" if i % 3 == 0 else f"é{i:04d}ñ.bin" if i % 3 == 1 else f"f{i:04d}.pak"
    with open(os.path.join(folder, name), "wb") as f:
        f.write(os.urandom(size))
open(root + ".complete", "w").close()
PY
  fi
  echo "(tree: $(find "$many" -type f | wc -l) files, $(du -sm "$many" | cut -f1) MB)"
  install_bench "a tree of ~5,000 files (~700 MB)" "$many" 5k

  echo "== an up-to-date start of 50,000 files: status, index, cache and diff until Play would be enabled"
  [ -f "$bench/many/index.txt" ] || "$0" --in-session diff > /dev/null
  rm -rf "$bench/server50k" "$bench/install50k"
  mkdir -p "$bench/game50k" && cp -r "$bench/many/"d* "$bench/game50k/"
  "$build/tools/kest-publish" publish "$root/config/demo-keys/demo-ed25519.secret" "$bench/server50k" \
    "$bench/game50k" > /dev/null
  echo '{}' > "$bench/server50k/status.json"
  cp -r "$bench/game50k" "$bench/install50k"
  serve "$bench/server50k"
  kb uptodate "http://127.0.0.1:$port/" "$(winpath "$bench/install50k")" > /dev/null  # the first start hashes everything
  echo "launcher: $(kb uptodate "http://127.0.0.1:$port/" "$(winpath "$bench/install50k")")"
fi

if [ "$what" = all ] || [ "$what" = window ]; then
  echo "== the launcher window at scale 1 and 2: a full repaint after a progress change with the paint caches warm (aim: under 4 ms at 2), the same cold, as a first paint, through WM_PAINT and with a panel open, the uncached paint piece by piece, one with 256 KiB feed and status texts (aim: like the usual one), and the busy animation's share of one core (aim: under 5 %)"
  "$root/scripts/winerun" "$build/bin/window_paint_bench.exe" | tr -d '\r'
fi
