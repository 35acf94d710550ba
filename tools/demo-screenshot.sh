#!/usr/bin/env bash
# Takes docs/demo.png: zidovizez-demo on a private display, its window with
# the window manager's frame, cropped from a shot of the screen. Another
# output and program may be given; the language and the text's scale are the
# environment's (LANGUAGE, GDK_DPI_SCALE), as on a desktop.
# Usage: tools/demo-screenshot.sh [BUILD_DIR [OUTPUT.png [PROGRAM]]]
#   LANGUAGE=ja GDK_DPI_SCALE=1.25 tools/demo-screenshot.sh build docs/window-ja-125.png
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
output=$(realpath -m "${2:-$top/docs/demo.png}")
program=${3:-zidovizez-demo}
exec "$top/scripts/headless" bash -c '
    set -euo pipefail
    "$1/$3" &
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
    import -window root "$2.screen.png"
    convert "$2.screen.png" -crop "${w}x${h}+${x}+${y}" +repage "$2"
    rm "$2.screen.png"
    echo "$2: ${w}x${h}"
' demo-screenshot "$build" "$output" "$program"
