#!/usr/bin/env bash
# The window under Wine on the current X display (scripts/headless), driven
# with real input (xdotool). The test build on the simulated Model 5318 takes
# a click on Repeat and, opened with the mouse, a keyboard pick in each list;
# the device must receive exactly the two expected reports, bytes 3 to 8
# kept, and closing the window must end the program with everything
# released. Then the same build is used with the keyboard alone
# (tests/gui/keyboard_only.sh). Last the real zidovizez.exe starts, shows its
# window (taken as a screenshot) and closes cleanly.
#   WINEPREFIX=... window_under_wine.sh TEST_BUILD.exe ZIDOVIZEZ.exe SCREENSHOT.png
set -uo pipefail
test_build=$1 program=$2 screenshot=$3
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=$(command -v wine || echo /usr/lib/wine/wine64)
title='^Model 5318 Configuration Utility$'
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
fail() {
    echo "FAILED: $*"
    echo "--- program output:"; sed 's/\r$//' "$out"; sed 's/\r$//' "$err" | tail -n 20
    [ -n "${running:-}" ] && kill "$running" 2>/dev/null
    exit 1
}

# Starts a program, waits for its window and activates it: sets $running and $window.
start() {
    "$wine" "$1" >"$out" 2>"$err" &
    running=$!
    window=
    # Polled: a search fails outright when a window vanishes while it walks the tree.
    for _ in $(seq 600); do
        window=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -n 1)
        [ -n "$window" ] && break
        kill -0 "$running" 2>/dev/null || fail "$(basename "$1") exited before showing its window"
        sleep 0.1
    done
    [ -n "$window" ] || fail "no window of $(basename "$1")"
    timeout 20 xdotool windowactivate --sync "$window" || fail "the window could not be activated"
    sleep 1   # the first activation scans and fills the window
}

# Closes the window as a user does and waits for the program to end.
close() {
    xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
    for _ in $(seq 200); do kill -0 "$running" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$running" 2>/dev/null && fail "the program did not end when its window was closed"
    wait "$running"
    local status=$?
    running=
    [ "$status" = 0 ] || fail "the program ended with status $status"
}

start "$test_build"
echo "window $window of $(basename "$test_build") is active"
# Positions are the window's own: Repeat at (238, 90) 59 x 25, the pulse-width
# list at (163, 270) and the ratio list at (163, 298), each 68 x 23.
xdotool mousemove --window "$window" 267 102 click 1
sleep 1
# Pulse width: open the list with the mouse, one item down with the keyboard,
# take it: 50 ms becomes 55 ms. Then the ratio, one item up: 1 : 2 becomes 1 : 1.
xdotool mousemove --window "$window" 197 281 click 1
sleep 1
xdotool key Down Return
sleep 1
xdotool mousemove --window "$window" 197 309 click 1
sleep 1
xdotool key Up Return
sleep 1
close
expected='write 00 37 02 01 00 5a 18 00 00
write 00 37 01 01 00 5a 18 00 00
scans 2
balanced 1'
[ "$(sed 's/\r$//' "$out")" = "$expected" ] || fail "the simulated device received other reports than expected"
echo "the simulated device received:"
sed 's/\r$//' "$out"

"$(dirname "$0")/../gui/keyboard_only.sh" "$wine" "$test_build" || exit 1

# The real program: no Model 5318 under Wine, so "no devices".
start "$program"
size=$("$(dirname "$0")/photograph_window.sh" "$window" "$screenshot")
echo "screenshot of $(basename "$program"): $screenshot ($size)"
close
echo "PASSED: the window under Wine, driven by real input, wrote exactly the expected reports and closed cleanly"
