#!/usr/bin/env bash
# The Windows build: cross-compiled with mingw-w64 into its own folder (the
# device library with the Windows back end, zidovizez-cli.exe and the tests;
# no window, Debian has no wxWidgets for Windows), its release archive checked
# to need nothing but Windows' own DLLs, and its tests run under Wine. If Wine
# cannot start here, the Wine tests are reported SKIPPED with the reason; a
# build or a test that fails fails the stage.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${WINDOWS_BUILD_DIR:-$top/build-windows}

echo "--- cross build into $build"
cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw64.cmake" \
    -DZIDOVIZEZ_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j 2

echo "--- release archive"
(cd "$build" && rm -f zidovizez-*-windows-*.zip && cpack -G ZIP >/dev/null)
archive=$(ls "$build"/zidovizez-*-windows-*.zip)
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$archive")
# DLLs every Windows has; the compiler's own (libstdc++, libgcc, winpthread)
# are linked in and must not be needed.
system_dlls='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|msvcrt|ucrtbase|hid|setupapi|ws2_32|api-ms-win-.*)\.dll$'
programs=0
while IFS= read -r -d '' program; do
    programs=$((programs + 1))
    while read -r dll; do
        if ! printf '%s\n' "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$system_dlls"; then
            echo "FAILED: $(basename "$program") needs $dll, which Windows does not ship"
            exit 1
        fi
    done < <(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
done < <(find "$unpacked" -iname '*.exe' -print0)
[ "$programs" -gt 0 ] || { echo "FAILED: no program in $archive"; exit 1; }
echo "$(basename "$archive"): $programs program(s), system DLLs only"

echo "--- tests under Wine"
export WINEPREFIX=$build/wine-prefix
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
skip() {
    echo "SKIPPED: the Windows build's tests under Wine: $*"
    exit 0
}
command -v wine >/dev/null || [ -x /usr/lib/wine/wine64 ] || skip "Wine is not installed"
# A fresh prefix takes a minute to set up; a broken one is made again.
if ! timeout 300 "$top/scripts/wine-run" wineboot -i >"$build/wineboot.log" 2>&1; then
    rm -rf "$WINEPREFIX"
    skip "wineboot failed: $(tail -n 3 "$build/wineboot.log" | tr '\n' ' ')"
fi
# One Wine server for the whole run, so each test does not start its own
# (once the one of the boot has gone). Only a speed-up: without it each test
# starts a server.
"$wineserver" -w 2>/dev/null || true
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$unpacked"' EXIT
"$wineserver" -p </dev/null >/dev/null 2>&1 || echo "note: no persistent Wine server; the tests run slower"
answer=$(timeout 120 "$top/scripts/wine-run" cmd /c echo wine-ok 2>&1 || true)
[ "$answer" = wine-ok ] || skip "Wine cannot run a console program: $answer"

ctest --test-dir "$build" --output-on-failure --timeout 180 -j 2

# Built for the ids of Wine's own virtual HID mouse, the tool finds, opens and
# queries a real interface through hid.dll and setupapi.dll end to end. The
# mouse has no feature report, so reading the settings fails as too short and
# nothing is written.
echo "--- zidovizez-cli.exe against Wine's virtual HID mouse"
mouse=$build/wine-mouse
cmake -S "$top" -B "$mouse" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw64.cmake" \
    -DZIDOVIZEZ_BUILD_GUI=OFF -DZIDOVIZEZ_BUILD_TESTS=OFF -DVendorId=845e -DProductId=0001 >/dev/null
cmake --build "$mouse" -j 2 --target zidovizez-cli >/dev/null
check() {
    cmake -DWINE_RUN="$top/scripts/wine-run" -DWINEPREFIX="$WINEPREFIX" -DCLI="$mouse/zidovizez-cli.exe" "$@" \
        -P "$top/tests/windows/check_cli.cmake"
}
check "-DARGS=list|--json" -DEXIT=0 \
    "-DJSON=devices/#=1,devices/0/manufacturer=The Wine Project,devices/0/product=Wine HID mouse,devices/0/openable=ON"
check "-DARGS=get|--json" -DEXIT=5 "-DJSON=error/code=device_error,error/reason=short_transfer"
check "-DARGS=set|--ratio|2|--json" -DEXIT=5 "-DJSON=error/code=device_error,error/reason=short_transfer,devices/0/written="
echo "list, get and set on Wine's mouse: as expected"
check "-DARGS=set|--all|--ratio|2|--json" -DEXIT=5 "-DJSON=devices/#=1,devices/0/error/reason=short_transfer"

# watch runs until Ctrl-C, which Wine turns SIGINT into: it must end with exit
# status 0. Built for the mouse it first shows the mouse, so the test knows
# it is listening; the normal build has no device to show and is given time.
echo "--- zidovizez-cli.exe watch, ended by Ctrl-C"
watch_until_interrupted() { # EXE WAIT_FOR_TEXT|SECONDS
    local out status
    out=$(mktemp)
    WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= "$(command -v wine || echo /usr/lib/wine/wine64)" "$1" watch --json </dev/null >"$out" 2>&1 &
    local pid=$!
    case $2 in
    *[!0-9]*) for _ in $(seq 600); do grep -q "$2" "$out" && break; sleep 0.2; done ;;
    *) sleep "$2" ;;
    esac
    kill -INT "$pid"
    status=0
    wait "$pid" || status=$?
    tr -d '\r' <"$out"
    rm -f "$out"
    [ "$status" -eq 0 ] || { echo "FAILED: watch ended with exit status $status"; exit 1; }
}
lines=$(watch_until_interrupted "$mouse/zidovizez-cli.exe" '"event":"present"')
printf '%s\n' "$lines"
printf '%s\n' "$lines" | grep -q '"event":"present".*"product":"Wine HID mouse"' || { echo "FAILED: watch did not show the mouse"; exit 1; }
printf '%s\n' "$lines" | tail -n 1 | grep -q '"event":"stopped"' || { echo "FAILED: watch did not say it stopped"; exit 1; }
lines=$(watch_until_interrupted "$build/zidovizez-cli.exe" 15)
[ "$lines" = '{"command":"watch","event":"stopped","exit_code":0}' ] || { echo "FAILED: watch without a device printed: $lines"; exit 1; }
echo "watch with the mouse and with no device: ended by Ctrl-C with exit status 0"
