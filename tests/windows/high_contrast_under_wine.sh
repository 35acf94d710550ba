#!/usr/bin/env bash
# The window under a high-contrast colour scheme, under Wine on the current X
# display: the window's test build (the demo's Model 5318, so the lists hold
# values) must paint its face, its texts and its lists in the scheme's own
# colours, none of its own. The scheme is set in the prefix's system colours
# with Wine's visual style off, as Windows draws controls in high contrast;
# the prefix gets its colours and style back afterwards.
#   WINEPREFIX=... high_contrast_under_wine.sh WINDOW_TEST.exe SCREENSHOT.png
set -uo pipefail
program=$1 shot=$2
top=$(cd "$(dirname "$0")/../.." && pwd)
source "$(dirname "$0")/wine_window.sh"
reg() { "$top/scripts/wine-run" reg "$@" >/dev/null; }
colours='HKCU\Control Panel\Colors'
style='HKCU\Software\Microsoft\Windows\CurrentVersion\ThemeManager'
scratch=$(mktemp -d)
restart_wine() { "$wineserver" -k 2>/dev/null; "$wineserver" -w 2>/dev/null; }
restore() {
    close_window
    reg import "$(winepath -w "$scratch/colours.reg" 2>/dev/null)"
    reg delete "$style" /v ThemeActive /f
    restart_wine
    rm -rf "$scratch"
}
fail() { echo "FAILED: $*"; exit 1; }

# The colours chosen apart, so each can be counted: face black, its texts
# yellow, the lists' texts cyan on black.
face='0 0 0' face_text='255 255 0' list_text='0 255 255'
reg export "$colours" "$(winepath -w "$scratch/colours.reg")" /y || fail "the prefix's colours could not be saved"
trap restore EXIT
for setting in "ButtonFace=$face" "ButtonText=$face_text" "Window=0 0 0" "WindowText=$list_text" \
               "Hilight=0 0 255" "HilightText=$list_text" "GrayText=0 255 0"; do
    reg add "$colours" /v "${setting%%=*}" /t REG_SZ /d "${setting#*=}" /f
done
reg add "$style" /v ThemeActive /t REG_SZ /d 0 /f
restart_wine

open_window "$program" || fail "no window"
"$(dirname "$0")/photograph_window.sh" "$window" "$shot" >/dev/null
import -window "$window" "$scratch/client.png"
close_window

count() { # "R G B": pixels of this colour, give or take the texts' smoothing
    local colour="rgb(${1// /,})"
    convert "$scratch/client.png" -fuzz 20% -fill white +opaque "$colour" -fill black -opaque "$colour" \
        -negate -format '%[fx:round(mean*w*h)]' info:
}
total=$(convert "$scratch/client.png" -format '%[fx:w*h]' info:)
faces=$(count "$face")
texts=$(count "$face_text")
lists=$(count "$list_text")
echo "client area: $total pixels; face colour $faces, face text colour $texts, list text colour $lists"
[ $((2 * faces)) -gt "$total" ] || fail "the window's face is not the scheme's"
[ "$texts" -gt 300 ] || fail "the labels are not in the scheme's text colour"
[ "$lists" -gt 50 ] || fail "the lists' texts are not in the scheme's window text colour"
echo "PASSED: high contrast: face, texts and lists in the scheme's colours; screenshot $shot"
