#!/bin/sh
# Renders the program's icons and logo from their SVG sources (ImageMagick).
set -eu
cd "$(dirname "$0")"
# tarnwick-warning is the program icon with a warning badge, shown in the tray
# while the last update had a failure.
for name in tarnwick tarnwick-warning; do
    for s in 16 24 32 48 64 128 256; do
        convert -background none -density 300 "icons/$name.svg" -resize "${s}x${s}" "PNG32:icons/$name-$s.png"
    done
done
convert -background white -density 96 logo.svg PNG32:logo.png
convert -background white -density 192 logo.svg -resize 200x56 PNG32:logo@2x.png
# The Windows program's icon: every size in one .ico, built into tarnwick.exe.
convert icons/tarnwick-16.png icons/tarnwick-24.png icons/tarnwick-32.png icons/tarnwick-48.png \
    icons/tarnwick-64.png icons/tarnwick-128.png icons/tarnwick-256.png icons/tarnwick.ico
