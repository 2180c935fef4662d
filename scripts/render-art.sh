#!/usr/bin/env bash
# Renders the kit's artwork from its SVG sources (kit/art/svg/NAME.svg) into the PNGs that
# both programs carry (kit/art/png/NAME.png and NAME_2x.png). The PNGs are committed, so a
# normal build never needs this; run it after editing an SVG. Flags have no 2x version.
# Uses rsvg-convert from Debian's librsvg2-bin, installed here when missing (root only), and
# ImageMagick to store every PNG as 8-bit RGBA (rsvg-convert writes opaque images as RGB).
# Usage: scripts/render-art.sh [NAME...]      (no names: every SVG)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
src="$root/kit/art/svg"
out="$root/kit/art/png"

missing=()
command -v rsvg-convert >/dev/null || missing+=(librsvg2-bin)
[ -x /usr/bin/convert ] || missing+=(imagemagick)
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "render-art: missing tools. Run as root: apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "render-art: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# One SVG at one zoom into an 8-bit RGBA PNG without time stamps.
render() {
  rsvg-convert --zoom "$1" --format png --output "$tmp/out.png" "$2"
  /usr/bin/convert "$tmp/out.png" -strip -define png:exclude-chunks=date,time PNG32:"$3"
}

names=("$@")
if ((${#names[@]} == 0)); then
  for f in "$src"/*.svg; do names+=("$(basename "$f" .svg)"); done
fi
mkdir -p "$out"
for name in "${names[@]}"; do
  svg="$src/$name.svg"
  [ -f "$svg" ] || { echo "render-art: no source $svg" >&2; exit 1; }
  # The SVG's own width and height are the 1x size; 2x is the same drawing at zoom 2.
  render 1 "$svg" "$out/$name.png"
  case "$name" in
    flag_*) rm -f "$out/${name}_2x.png" ;;
    *) render 2 "$svg" "$out/${name}_2x.png" ;;
  esac
done
# The programs' icon (resource 107): the logo at the sizes Windows asks for.
/usr/bin/convert "$out/logo_2x.png" -define icon:auto-resize=256,48,32,24,16 "$root/kit/art/kest.ico"
echo "render-art: ${#names[@]} image(s) rendered into kit/art/png/, and kit/art/kest.ico"
