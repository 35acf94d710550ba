#!/usr/bin/env bash
# The window's accessible names as a Windows screen reader asks for them
# (AccessibleObjectFromWindow, get_accName), under Wine on the current X
# display: each list must be named by its caption. The encoder-ratio list is
# created before its caption, so the name a screen reader would take from the
# text before it is not there: the window gives it one. Each device detail
# is named by its caption, its text the value; Repeat and the lists describe
# the device's state. Every control's answers are printed, for the record of
# what Wine says.
#   WINEPREFIX=... accessible_names_under_wine.sh WINDOW_TEST.exe ACCESSIBLE_NAMES.exe
set -uo pipefail
program=$1 probe=$2
source "$(dirname "$0")/wine_window.sh"
trap close_window EXIT
fail() { echo "FAILED: $*"; exit 1; }

open_window "$program" || fail "no window"
names=$(timeout 60 "$wine" "$probe" 2>&1 | tr -d '\r') || fail "the probe failed: $names"
close_window
echo "id	class	name	value	description"
echo "$names"
name_of() { awk -F'\t' -v id="$1" '$1 == id { print $3 }' <<<"$names"; }
field_of() { awk -F'\t' -v id="$1" -v field="$2" '$1 == id { print $field }' <<<"$names"; }
for expected in "1008=Pulse width" "1017=Encoder Ratio"; do
    id=${expected%%=*} caption=${expected#*=}
    [ "$(name_of "$id")" = "$caption" ] || fail "control $id is named \"$(name_of "$id")\", not \"$caption\""
done
for expected in "1011=Product=Model 5318" "1012=Manufacturer=Zidovizez Instruments" "1013=Serial number=Z5318-000142" \
    "1014=Version=1.1"; do
    id=${expected%%=*} rest=${expected#*=}
    [ "$(field_of "$id" 3)" = "${rest%%=*}" ] && [ "$(field_of "$id" 4)" = "${rest#*=}" ] \
        || fail "control $id is named \"$(field_of "$id" 3)\" with value \"$(field_of "$id" 4)\", not ${rest%%=*}: ${rest#*=}"
done
for id in 1007 1008 1017; do
    [ "$(field_of "$id" 5)" = "A Model 5318 is attached and ready." ] \
        || fail "control $id is described as \"$(field_of "$id" 5)\", not the device's state"
done
echo "both lists are named by their captions, the details by theirs with their text as value, and the state is described"
