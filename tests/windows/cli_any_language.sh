#!/usr/bin/env bash
# zidovizez-cli.exe with text in any language, under Wine: arguments reach the
# commands whole (--serial with é, 日本 and an emoji picks its device, and a
# near miss picks none), and device strings come out whole: as UTF-8 into a
# file or pipe, JSON included, and to a console (a terminal, here script's)
# through the console's own UTF-16 output.
#   WINEPREFIX=... cli_any_language.sh WINE_RUN TEST_BUILD.exe
set -uo pipefail
wine_run=$1 cli=$2
# Wine turns the arguments from the locale's encoding into UTF-16.
export LC_ALL=C.UTF-8
failed=0
fail() { echo "FAILED: $*"; failed=1; }
run() { # EXPECTED_STATUS ARGUMENT...: runs the tool, its output in $out
    local expected=$1 status=0
    shift
    out=$("$wine_run" "$cli" "$@" 2>&1) || status=$?
    [ "$status" = "$expected" ] || fail "$* ended with $status, not $expected: $out"
}

run 0 list
for text in 'Zé-1' 'Zidovizez Électronique' '日本-😀' 'Model 5318 日本'; do
    grep -qF "$text" <<<"$out" || fail "list into a pipe does not show $text whole: $out"
done
run 0 list --json
grep -qF '"serial_number":"日本-😀"' <<<"$out" || fail "list --json: $out"
run 0 set --serial 'Zé-1' --ratio 3
grep -qF 'Zé-1' <<<"$out" || fail "set --serial Zé-1 did not name it: $out"
run 0 get --serial '日本-😀' --json
grep -qF '"serial_number":"日本-😀"' <<<"$out" || fail "get --serial 日本-😀: $out"
# Without the accent it is another serial number.
run 3 get --serial 'Ze-1'

# A console: script gives the program a terminal, which Wine makes its console.
# (Wine 8's console writes each half of a surrogate pair to a terminal as
# U+FFFD, whatever the program, so the emoji is left to the file and the pipe.)
if command -v script >/dev/null; then
    out=$(WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= script -qec "$(command -v wine || echo /usr/lib/wine/wine64) $cli list" /dev/null </dev/null 2>&1 \
        | tr -d '\r' | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g')
    for text in 'Zé-1' 'Zidovizez Électronique' 'Model 5318 日本'; do
        grep -qF "$text" <<<"$out" || fail "list on a console does not show $text whole: $out"
    done
fi
[ "$failed" = 0 ] && echo "PASSED: arguments and output in any language"
exit "$failed"
