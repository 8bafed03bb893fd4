#!/usr/bin/env bash
# Draws the program's icon (a payment card with its magnetic stripe) and writes it as PNG
# images in the sizes the desktop uses, into res/icons/. The PNGs are kept in the repository;
# run this again only when the artwork changes. Needs ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."
out=res/icons
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Drawn once large on a 1024 grid, then reduced by area averaging for every size.
convert -size 1024x1024 xc:none \
    -fill '#00000030' -stroke none -draw 'roundrectangle 72,232 1000,840 72,72' \
    -fill '#1f5fbf' -stroke '#0f3f8f' -strokewidth 24 -draw 'roundrectangle 40,200 968,808 72,72' \
    -fill '#3f7fdf' -stroke none -draw 'roundrectangle 64,224 944,480 56,56' \
    -fill '#141414' -draw 'rectangle 52,300 956,440' \
    -fill '#f4f4f4' -draw 'roundrectangle 120,540 640,640 16,16' \
    -fill '#f2c230' -stroke '#a07810' -strokewidth 10 -draw 'roundrectangle 740,540 880,680 18,18' \
    -stroke '#a07810' -strokewidth 8 -draw 'line 740,610 880,610' -draw 'line 810,540 810,680' \
    -stroke '#9a9a9a' -strokewidth 14 -draw 'line 150,575 600,575' -draw 'line 150,605 480,605' \
    "$tmp/master.png"

for size in 16 24 32 48 256; do
    convert "$tmp/master.png" -filter Box -resize "${size}x${size}" -strip \
        "PNG32:$out/stripewright-$size.png"
done
echo "icons written to $out"
