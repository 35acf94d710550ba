#!/usr/bin/env bash
# Takes docs/demo.png: zidovizez-demo on a private display, its window with
# the window manager's frame, cropped from a shot of the screen.
# Usage: tools/demo-screenshot.sh [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
exec "$top/scripts/headless" bash -c '
    set -euo pipefail
    "$1/zidovizez-demo" &
    demo=$!
    trap "kill $demo 2>/dev/null || true" EXIT
    for _ in $(seq 100); do
        window=$(xdotool search --all --onlyvisible --pid $demo --name "Model 5318" 2>/dev/null | head -1) && [ -n "$window" ] && break
        sleep 0.1
    done
    sleep 1   # the first activation scans and fills the window
    # The frame the window manager put around the window: its outermost parent below the root.
    frame=$window
    root=$(xwininfo -root | sed -n "s/.*Window id: \(0x[0-9a-f]*\).*/\1/p")
    while parent=$(xwininfo -children -id "$frame" | sed -n "s/.*Parent window id: \(0x[0-9a-f]*\).*/\1/p") &&
          [ "$parent" != "$root" ]; do
        frame=$parent
    done
    eval "$(xwininfo -id "$frame" | awk "/Absolute upper-left X/ {print \"x=\" \$NF} /Absolute upper-left Y/ {print \"y=\" \$NF} /Width/ {print \"w=\" \$NF} /Height/ {print \"h=\" \$NF}")"
    import -window root "$2/docs/demo-screen.png"
    convert "$2/docs/demo-screen.png" -crop "${w}x${h}+${x}+${y}" +repage "$2/docs/demo.png"
    rm "$2/docs/demo-screen.png"
    echo "$2/docs/demo.png: ${w}x${h}"
' demo-screenshot "$build" "$top"
