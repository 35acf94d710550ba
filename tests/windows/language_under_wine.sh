#!/usr/bin/env bash
# zidovizez.exe in the display language Wine gives it, on the current X
# display: Wine takes the user's language from the Linux locale, which must
# exist, so each is compiled into a scratch folder (LOCPATH) rather than
# into the system's. The window's title must be in that language, from the
# catalogues in locale\ beside the program; a language without one stays
# English; Traditional Chinese is never given the Simplified catalogue.
#   WINEPREFIX=... language_under_wine.sh ZIDOVIZEZ.exe
set -uo pipefail
program=$1
source "$(dirname "$0")/wine_window.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

# locale | title the window must have
cases=(
    "de_DE|Konfigurationsprogramm für Model 5318"
    "ja_JP|Model 5318 設定ユーティリティ"
    "zh_HK|Model 5318 設定工具"
    "nl_NL|Model 5318 Configuration Utility"
)
for case in "${cases[@]}"; do
    locale=${case%%|*} title=${case#*|}
    localedef -i "$locale" -f UTF-8 "$scratch/$locale.UTF-8" 2>/dev/null
    [ -d "$scratch/$locale.UTF-8" ] || { echo "FAIL $locale: localedef could not make the locale"; failed=1; continue; }
    # Wine reads the locale when its server starts.
    "$wineserver" -k 2>/dev/null
    "$wineserver" -w 2>/dev/null
    LOCPATH=$scratch LC_ALL=$locale.UTF-8 "$wine" "$program" >/dev/null 2>&1 &
    pid=$!
    shown=
    for _ in $(seq 300); do
        window=$(xdotool search --all --onlyvisible --pid "$pid" --name '5318' 2>/dev/null | head -n 1)
        [ -n "$window" ] && shown=$(xdotool getwindowname "$window" 2>/dev/null) && break
        sleep 0.1
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    if [ "$shown" = "$title" ]; then
        echo "ok   $locale: $shown"
    else
        echo "FAIL $locale: the window is titled \"$shown\", not \"$title\""
        failed=1
    fi
done
"$wineserver" -k 2>/dev/null
"$wineserver" -w 2>/dev/null
exit $failed
