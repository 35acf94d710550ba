#!/usr/bin/env bash
# The window's accessible names as a Windows screen reader asks for them
# (AccessibleObjectFromWindow, get_accName), under Wine on the current X
# display: each list must be named by its caption. The encoder-ratio list is
# created before its caption, so the name a screen reader would take from the
# text before it is not there: the window gives it one. Every control's
# answer is printed, for the record of what Wine says.
#   WINEPREFIX=... accessible_names_under_wine.sh WINDOW_TEST.exe ACCESSIBLE_NAMES.exe
set -uo pipefail
program=$1 probe=$2
source "$(dirname "$0")/wine_window.sh"
trap close_window EXIT
fail() { echo "FAILED: $*"; exit 1; }

open_window "$program" || fail "no window"
names=$(timeout 60 "$wine" "$probe" 2>&1 | tr -d '\r') || fail "the probe failed: $names"
close_window
echo "id	class	accessible name"
echo "$names"
name_of() { awk -F'\t' -v id="$1" '$1 == id { print $3 }' <<<"$names"; }
for expected in "1008=Pulse width" "1017=Encoder Ratio"; do
    id=${expected%%=*} caption=${expected#*=}
    [ "$(name_of "$id")" = "$caption" ] || fail "control $id is named \"$(name_of "$id")\", not \"$caption\""
done
echo "both lists are named by their captions"
