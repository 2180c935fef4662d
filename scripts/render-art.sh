#!/usr/bin/env bash
# Renders the kit's artwork from its SVG sources (kit/art/svg/NAME.svg) into the PNGs that
# both programs carry (kit/art/png/NAME.png and NAME_2x.png). The PNGs are committed, so a
# normal build never needs this; run it after editing an SVG. Flags have no 2x version.
# Uses rsvg-convert from Debian's librsvg2-bin, installed here when missing (root only).
# Usage: scripts/render-art.sh [NAME...]      (no names: every SVG)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
src="$root/kit/art/svg"
out="$root/kit/art/png"

if ! command -v rsvg-convert >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "render-art: rsvg-convert is missing. Run as root: apt-get install -y --no-install-recommends librsvg2-bin" >&2
    exit 1
  fi
  echo "render-art: installing librsvg2-bin"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends librsvg2-bin >/dev/null
fi

names=("$@")
if ((${#names[@]} == 0)); then
  for f in "$src"/*.svg; do names+=("$(basename "$f" .svg)"); done
fi
mkdir -p "$out"
for name in "${names[@]}"; do
  svg="$src/$name.svg"
  [ -f "$svg" ] || { echo "render-art: no source $svg" >&2; exit 1; }
  # The SVG's own width and height are the 1x size; 2x is the same drawing at zoom 2.
  rsvg-convert --zoom 1 --format png --output "$out/$name.png" "$svg"
  case "$name" in
    flag_*) rm -f "$out/${name}_2x.png" ;;
    *) rsvg-convert --zoom 2 --format png --output "$out/${name}_2x.png" "$svg" ;;
  esac
done
echo "render-art: ${#names[@]} image(s) rendered into kit/art/png/"
