#!/usr/bin/env bash
# The Windows stage's tests under Wine, round after round, on two cores with
# two busy loops beside them, as a loaded 2-core CI machine runs them: a test
# that fails now and then shows here. Each round runs the stage's test part
# (a persistent Wine server, its desktop on a headless display, CTest -j 2).
# Needs a built build-windows with its prefix (scripts/test.d/60-windows.sh).
#   tools/windows-tests-loop.sh [ROUNDS] [BUILD]   (default 30, build-windows)
# Prints a line per round and the figure at the end; a failed round's log is
# kept in BUILD/loop-logs.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-30}
build=$(cd "${2:-$top/build-windows}" && pwd)
export WINEPREFIX=$build/wine-prefix
[ -d "$WINEPREFIX" ] || { echo "no Wine prefix $WINEPREFIX: run scripts/test.d/60-windows.sh first" >&2; exit 2; }
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
cores=${LOOP_CORES:-0,1}

if [ "${1:-}" = --round ]; then
    "$wineserver" -k 2>/dev/null; "$wineserver" -w 2>/dev/null
    trap '"$wineserver" -k 2>/dev/null || true' EXIT
    "$wineserver" -p </dev/null >/dev/null 2>&1 || { echo "no persistent Wine server"; exit 1; }
    answer=$(timeout 120 "$top/scripts/wine-run" --display cmd /c echo wine-ok 2>&1 || true)
    [ "$answer" = wine-ok ] || { echo "Wine cannot run a console program: $answer"; exit 1; }
    exec ctest --test-dir "$build" --output-on-failure --timeout 180 -j 2
fi

logs=$build/loop-logs
mkdir -p "$logs"
busy=()
for _ in 1 2; do
    taskset -c "$cores" sh -c 'while :; do :; done' &
    busy+=($!)
done
trap 'kill "${busy[@]}" 2>/dev/null' EXIT
failed=0
for round in $(seq "$rounds"); do
    log=$logs/round-$round.log
    if taskset -c "$cores" "$top/scripts/headless" "$0" --round "$build" >"$log" 2>&1; then
        echo "round $round: passed"
        rm -f "$log"
    else
        failed=$((failed + 1))
        echo "round $round: FAILED ($log): $(grep -E '^[[:space:]]+[0-9]+ - .*\((Failed|Timeout|Not Run)\)' "$log" | tr -s ' ' | tr '\n' ';')"
    fi
done
echo "$rounds rounds, $failed failed"
[ "$failed" -eq 0 ]
