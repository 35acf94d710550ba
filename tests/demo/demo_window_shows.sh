#!/usr/bin/env bash
# Starts zidovizez-demo on the current display and waits for its window.
set -uo pipefail
"$1" &
demo=$!
trap 'kill $demo 2>/dev/null || true' EXIT
# Polled rather than --sync: a search fails outright when another program's
# window vanishes while it walks the tree. --all: xdotool's default is any
# one of the conditions, which another program's window of that title meets.
for _ in $(seq 200); do
    window=$(xdotool search --all --onlyvisible --pid $demo --name '^Model 5318 Configuration Utility$' 2>/dev/null | head -1)
    [ -n "$window" ] && break
    kill -0 $demo 2>/dev/null || { echo "zidovizez-demo exited"; exit 1; }
    sleep 0.1
done
[ -n "$window" ] || { echo "no window"; exit 1; }
echo "window $window"
