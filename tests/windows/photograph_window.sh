#!/usr/bin/env bash
# Photographs a window with the frame the window manager drew around it.
#   photograph_window.sh WINDOW_ID OUT.png     prints the picture's WIDTHxHEIGHT
set -euo pipefail
window=$1 out=$2
root=$(xwininfo -root | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p')
frame=$window
while parent=$(xwininfo -children -id "$frame" | sed -n 's/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p') &&
      [ "$parent" != "$root" ]; do
    frame=$parent
done
eval "$(xwininfo -id "$frame" | awk '/Absolute upper-left X/ {print "x=" $NF} /Absolute upper-left Y/ {print "y=" $NF} /Width/ {print "w=" $NF} /Height/ {print "h=" $NF}')"
import -window root "$out.screen.png"
convert "$out.screen.png" -crop "${w}x${h}+${x}+${y}" +repage "$out"
rm -f "$out.screen.png"
echo "${w}x${h}"
