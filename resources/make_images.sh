#!/usr/bin/env bash
# Makes the banner (287 x 88 JPEG) and the icon (one 256 x 78 32-bit opaque image)
# from the same drawing: white "Quorvel" on blue. Needs ImageMagick and python3.
set -euo pipefail
cd "$(dirname "$0")"
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf

draw() {  # width height pointsize output-options...
  local w=$1 h=$2 size=$3
  shift 3
  convert -size "${w}x${h}" xc:'#1f4e9c' -fill white -font "$font" -pointsize "$size" \
    -gravity center -annotate +0+0 Quorvel -strip "$@"
}
draw 287 88 44 -quality 92 banner.jpg
draw 256 78 40 -depth 8 rgba:icon.rgba
python3 pack_icon.py icon.rgba 256 78 Quorvel.ico
rm icon.rgba
