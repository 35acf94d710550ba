#!/usr/bin/env bash
# The window used with the keyboard alone, through real key presses (xdotool)
# on the current X display: the window's test build (window_test_app.cpp) on
# the simulated Model 5318 must take the focus on Repeat, press it with Space
# and Enter, move with Tab and Shift+Tab in reading order (Repeat, pulse
# width, encoder ratio), write an arrow key's pick in each list at once, and
# end on Alt+F4 with everything released. The device must receive exactly the
# two expected reports, its own bytes 3 to 8 kept.
#   keyboard_only.sh [LAUNCHER...] TEST_BUILD
# e.g. keyboard_only.sh build/tests/gui/zidovizez_window_test, or under Wine
#      keyboard_only.sh wine build-windows/tests/gui/zidovizez_window_test.exe
set -uo pipefail
[ $# -gt 0 ] || { echo "usage: keyboard_only.sh [LAUNCHER...] TEST_BUILD" >&2; exit 2; }
title='^Model 5318 Configuration Utility$'
out=$(mktemp) err=$(mktemp)
running=
trap 'rm -f "$out" "$err"; [ -n "$running" ] && kill "$running" 2>/dev/null' EXIT
fail() {
    echo "FAILED: $*"
    echo "--- program output:"; sed 's/\r$//' "$out"; sed 's/\r$//' "$err" | tail -n 20
    exit 1
}

"$@" >"$out" 2>"$err" &
running=$!
window=
# Polled: a search fails outright when a window vanishes while it walks the tree.
for _ in $(seq 600); do
    window=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    kill -0 "$running" 2>/dev/null || fail "the program exited before showing its window"
    sleep 0.1
done
[ -n "$window" ] || fail "no window"
timeout 20 xdotool windowactivate --sync "$window" >/dev/null || fail "the window could not be activated"
sleep 1.5 # the first activation scans and fills the window

press() { # KEY...: one at a time, as a user types, to the window that has the focus
    local key
    for key in "$@"; do
        xdotool key --clearmodifiers "$key"
        sleep 0.5
    done
}
# Repeat has the focus: Space scans again. Tab: the pulse width, Down takes
# the next item (50 -> 55 ms). Tab: the ratio, Up takes the one before (1 : 2
# -> 1 : 1). Shift+Tab twice: back on Repeat, Enter scans again.
press space Tab Down Tab Up shift+Tab shift+Tab Return
press alt+F4
for _ in $(seq 200); do kill -0 "$running" 2>/dev/null || break; sleep 0.1; done
kill -0 "$running" 2>/dev/null && fail "Alt+F4 did not close the window"
wait "$running"
status=$?
running=
[ "$status" = 0 ] || fail "the program ended with status $status"

expected='write 00 37 02 01 00 5a 18 00 00
write 00 37 01 01 00 5a 18 00 00
scans 3
balanced 1'
[ "$(sed 's/\r$//' "$out")" = "$expected" ] || fail "the keys did other than expected"
sed 's/\r$//' "$out"
echo "PASSED: keyboard only: Repeat pressed twice, a pick in each list written exactly, Alt+F4 closed the window"
