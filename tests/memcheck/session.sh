#!/usr/bin/env bash
# Runs the window under valgrind's memcheck through one session: start (the
# first activation scans), Repeat, a pulse width and a ratio picked, close.
# Needs a display with a window manager (run under scripts/headless) and the
# built zidovizez_memcheck. Fails on any memory error or definite leak that
# the suppressions do not cover, or if the clicks did not reach the handlers.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=${1:?usage: session.sh path/to/zidovizez_memcheck [log folder]}
logs=${2:-$(dirname "$program")}
log=$logs/memcheck.log
out=$logs/memcheck.out
title="Model 5318 Configuration Utility"

valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --show-leak-kinds=definite \
    --errors-for-leak-kinds=definite --num-callers=30 --suppressions="$here/memcheck.supp" \
    --gen-suppressions=all --log-file="$log" "$program" >"$out" 2>&1 &
pid=$!
fail() { echo "memcheck session: $*"; kill "$pid" 2>/dev/null || true; tail -n 60 "$log"; exit 1; }

window=$(timeout 240 xdotool search --sync --name "$title" | head -n 1) || fail "the window did not appear"
# The first activation scans; valgrind makes everything slow, so leave time.
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
sleep 8
# The window scales its layout with the desktop's font: the layout's points
# below, in the window's pixels (its client area is 326 wide at scale 1).
width=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
at() { echo "$1 $2" | awk -v w="${width:-326}" '{ printf "%d %d", $1 * w / 326 + 0.5, $2 * w / 326 + 0.5 }'; }
# The layout's coordinates of the controls: Repeat at (238,90) 59x25, the pulse
# width list at (163,270) and the ratio list at (163,298), each 68x23. A
# scroll over a GTK drop-down picks the next item, as a user may.
xdotool mousemove --window "$window" $(at 267 102) click 1
sleep 6
xdotool mousemove --window "$window" $(at 197 281) click 5
sleep 4
xdotool mousemove --window "$window" $(at 197 309) click 5
sleep 4
xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4 >/dev/null 2>&1 || true

for _ in $(seq 120); do kill -0 "$pid" 2>/dev/null || break; sleep 1; done
kill -0 "$pid" 2>/dev/null && fail "the window did not close"
status=0
wait "$pid" || status=$?
cat "$out"
grep -E 'ERROR SUMMARY|definitely lost' "$log" || true
[ "$status" -eq 0 ] || fail "memcheck found errors (exit $status)"
# Two scans (activation, Repeat); two picks, each one write.
grep -q 'session: scans=2 reads=[0-9]* writes=2 handles_open=0 balanced=1' "$out" ||
    fail "the session did not go as scripted"
echo "memcheck session: clean"
