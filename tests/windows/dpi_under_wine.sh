#!/usr/bin/env bash
# The window on screens of 96, 144 and 192 DPI (100, 150 and 200 %), under
# Wine on the current X display: the prefix's LogPixels sets the scale. At
# each, the layout's tests (positions and sizes scaled from the 96-DPI
# layout, every text whole and clear of its neighbours, in every language)
# must pass, and zidovizez.exe's window must be 1, 1.5 and 2 times its size
# at 96 DPI; a screenshot of each is kept. (Under Wine every program is DPI-aware whatever
# its manifest says; Windows reads the manifest.) The prefix is left at 96.
#   WINEPREFIX=... dpi_under_wine.sh FRAME_TESTS.exe ZIDOVIZEZ.exe SCREENSHOT_PREFIX
set -uo pipefail
frame_tests=$1 program=$2 shots=$3
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$(dirname "$0")/wine_window.sh"
failed=0
fail() { echo "FAILED: $*"; failed=1; }

set_dpi() {
    "$top/scripts/wine-run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null
    # Read when Wine starts: a fresh server for the new scale.
    "$wineserver" -k 2>/dev/null
    "$wineserver" -w 2>/dev/null
}

# Starts zidovizez.exe, keeps a screenshot of its window and sets cw and ch
# to the size of its client area (Wine's X window inside the window
# manager's frame).
shoot() { # DPI
    cw= ch=
    open_window "$program" || { fail "$1 DPI: no window"; close_window; return; }
    eval "$(xwininfo -id "$window" | awk '/Width/ {print "cw=" $NF} /Height/ {print "ch=" $NF}')"
    "$(dirname "$0")/photograph_window.sh" "$window" "$shots-$1dpi.png" >/dev/null
    close_window
}

declare -A width height
for dpi in 96 144 192; do
    set_dpi "$dpi"
    echo "--- $dpi DPI"
    WINEPREFIX=$WINEPREFIX "$top/scripts/wine-run" --display "$frame_tests" \
        --gtest_filter='FrameTest.ControlsAsLaidOut:FrameTest.WindowIsFixedSizeCentredAndTitled:FrameTest.EveryTextInItsRoom:FrameTest.FollowsAMoveToAScreenOfAnotherScale:Catalogues/*' \
        >"$shots-$dpi.log" 2>&1 || { tail -n 40 "$shots-$dpi.log"; fail "the layout's tests at $dpi DPI"; }
    grep -E '^\[  PASSED  \]|^\[  FAILED  \]' "$shots-$dpi.log"
    shoot "$dpi"
    width[$dpi]=$cw height[$dpi]=$ch
    echo "zidovizez.exe at $dpi DPI: client area ${width[$dpi]}x${height[$dpi]}, screenshot $shots-${dpi}dpi.png"
done
set_dpi 96

# The window's own size is the scaled one exactly (the layout's tests check
# it); its client area, measured here, within 3 %: the title bar and borders
# Windows takes from it do not scale exactly.
for dpi in 144 192; do
    for side in width height; do
        declare -n sizes=$side
        expected=$((sizes[96] * dpi / 96))
        actual=${sizes[$dpi]:-0}
        [ $((100 * actual)) -ge $((97 * expected)) ] && [ $((100 * actual)) -le $((103 * expected)) ] ||
            fail "at $dpi DPI the window's client $side is $actual, not about $expected"
        unset -n sizes
    done
done
[ "$failed" = 0 ] && echo "PASSED: the window at 96, 144 and 192 DPI: scaled 1x, 1.5x, 2x, every text in its room"
exit "$failed"
