#!/usr/bin/env bash
# Starts zidovizez-demo on the current display and waits for its window.
set -euo pipefail
"$1" &
demo=$!
trap 'kill $demo 2>/dev/null || true' EXIT
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Model 5318 Configuration Utility$' | head -1)
[ -n "$window" ] || { echo "no window"; exit 1; }
kill -0 $demo   # still running: it did not fail after showing the window
echo "window $window"
