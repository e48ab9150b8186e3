#!/bin/sh
# Draws the program's pictures from their SVG sources (needs rsvg-convert, Debian
# package librsvg2-bin). The PNGs are kept beside the sources, so that building
# needs no converter; run this again after changing a drawing.
set -eu
cd "$(dirname "$0")"
out=../images
mkdir -p "$out" ../icons
rsvg-convert -w 605 -h 134 maker-logo.svg -o "$out/maker-logo.png"
rsvg-convert -w 668 -h 261 partner-logo.svg -o "$out/partner-logo.png"
rsvg-convert -w 126 -h 601 about-banner.svg -o "$out/about-banner.png"
rsvg-convert -w 32 -h 32 info-pointer.svg -o "$out/info-pointer-32.png"
rsvg-convert -w 16 -h 16 info-pointer.svg -o "$out/info-pointer-16.png"
rsvg-convert -w 128 -h 128 quorvel-icon.svg -o "$out/quorvel.png"
for size in 16 24 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" quorvel-icon.svg -o "../icons/quorvel-$size.png"
done
