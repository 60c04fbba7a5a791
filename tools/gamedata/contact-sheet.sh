#!/usr/bin/env bash
# Renders every picture of the game onto one contact sheet for looking at by eye (ImageMagick).
#   tools/gamedata/contact-sheet.sh [DATA_FOLDER] [OUTPUT.png]
set -euo pipefail
data="${1:-$(dirname "$0")/../../game/Data}"
out="${2:-contact-sheet.png}"
cd "$data/cg"
# Wide strips shrunk to fit; each picture labelled with its name, pure red left visible.
montage -label '%f' $(ls *.png | grep -v '^turn_') -tile 10x -geometry '176x176>+4+4' -pointsize 9 \
  -background '#303030' -fill '#e0e0e0' "$out.tiles.png"
convert turn_l.png turn_r.png -append -resize 50% "$out.turns.png"
convert "$out.tiles.png" "$out.turns.png" -background '#303030' -gravity center -append "$out"
rm -f "$out.tiles.png" "$out.turns.png"
