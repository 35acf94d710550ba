#!/usr/bin/env bash
# Closing the window while the device never answers its read: the window's
# test build (window_test_app.cpp) with ZIDOVIZEZ_TEST_READ_NEVER_ANSWERS on
# the current X display must close on Alt+F4 and exit with status 0, with the
# read still held (it is never released, so a process that waited for it
# would never end).
#   close_while_held.sh [LAUNCHER...] TEST_BUILD
set -uo pipefail
[ $# -gt 0 ] || { echo "usage: close_while_held.sh [LAUNCHER...] TEST_BUILD" >&2; exit 2; }
title='^Model 5318 Configuration Utility$'
out=$(mktemp) err=$(mktemp)
running=
trap 'rm -f "$out" "$err"; [ -n "$running" ] && kill "$running" 2>/dev/null' EXIT
fail() {
    echo "FAILED: $*"
    echo "--- program output:"; cat "$out"; tail -n 20 "$err"
    exit 1
}

ZIDOVIZEZ_TEST_READ_NEVER_ANSWERS=1 "$@" >"$out" 2>"$err" &
running=$!
window=
for _ in $(seq 600); do
    window=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    kill -0 "$running" 2>/dev/null || fail "the program exited before showing its window"
    sleep 0.1
done
[ -n "$window" ] || fail "no window"
timeout 20 xdotool windowactivate --sync "$window" >/dev/null || fail "the window could not be activated"
# The first activation's read reaches the device and waits there (Windows
# programs end the line with CR LF).
for _ in $(seq 300); do grep -q '^read held' "$out" && break; sleep 0.1; done
grep -q '^read held' "$out" || fail "the window never read the device"
[ -n "${CLOSE_WHILE_HELD_SHOT:-}" ] && sleep 0.5 && import -window root "$CLOSE_WHILE_HELD_SHOT"

xdotool key --clearmodifiers alt+F4
for _ in $(seq 200); do kill -0 "$running" 2>/dev/null || break; sleep 0.1; done
kill -0 "$running" 2>/dev/null && fail "the window did not close while the device held its read"
wait "$running"
status=$?
running=
[ "$status" = 0 ] || fail "the program ended with status $status"
echo "PASSED: closed while the device held its read; exit status 0"
