#!/usr/bin/env bash
# zidovizez-demo started in the environments a user's session gives it: the
# window's title must be in the language they name (LANGUAGE first, then
# LANG; a country's language falls back to the language, Traditional Chinese
# to the Traditional catalogue, never the Simplified), and English where no
# catalogue matches. The catalogues are the build tree's, beside the program.
#   demo_speaks_the_language.sh ZIDOVIZEZ_DEMO
set -uo pipefail
demo_program=$1
failed=0
demo=
trap '[ -n "$demo" ] && kill $demo 2>/dev/null' EXIT

# environment | title the window must have
cases=(
    "LANGUAGE=de|Konfigurationsprogramm für Model 5318"
    "LANG=ja_JP.UTF-8|Model 5318 設定ユーティリティ"
    "LANGUAGE=pt_BR:de|Utilitário de configuração do Model 5318"
    "LANGUAGE=fr_CA|Utilitaire de configuration du Model 5318"
    "LANGUAGE=zh_HK:zh|Model 5318 設定工具"
    "LANG=zh_TW.UTF-8|Model 5318 設定工具"
    "LANG=zh_CN.UTF-8|Model 5318 配置工具"
    "LANGUAGE=nl|Model 5318 Configuration Utility"
    "LANG=C|Model 5318 Configuration Utility"
)
for case in "${cases[@]}"; do
    setting=${case%%|*} title=${case#*|}
    env -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG "$setting" "$demo_program" >/dev/null 2>&1 &
    demo=$!
    window=
    # By its process alone: GTK sets no WM_NAME for a title it cannot put in
    # the locale's encoding (ja_JP is not installed), and xdotool's --name
    # looks at nothing else.
    for _ in $(seq 200); do
        window=$(xdotool search --onlyvisible --pid $demo 2>/dev/null | head -1)
        [ -n "$window" ] && break
        sleep 0.1
    done
    shown=$([ -n "$window" ] && xdotool getwindowname "$window")
    kill $demo 2>/dev/null
    wait $demo 2>/dev/null
    demo=
    if [ "$shown" = "$title" ]; then
        echo "ok   $setting: $shown"
    else
        echo "FAIL $setting: the window is titled \"$shown\", not \"$title\""
        failed=1
    fi
done
exit $failed
