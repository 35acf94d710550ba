#!/usr/bin/env bash
# The Windows build: wxWidgets and SQLite for Windows built once from Debian's
# source (scripts/build-wxmsw, scripts/build-sqlite-windows, cached outside
# the checkout), then zidovizez.exe,
# zidovizez-cli.exe, their tests, the installer and the release archive,
# cross-compiled with mingw-w64 into their own folder; the programs checked to
# need nothing but Windows' own DLLs; the tests, the window driven by real
# input, and the installer run under Wine on a headless display. If Wine
# cannot start here, the Wine part is reported SKIPPED with the reason (and
# fails the stage under CI=true, where a pass must mean it ran); a build or a
# test that fails fails the stage.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${WINDOWS_BUILD_DIR:-$top/build-windows}
version=$(sed -n 's/^project(zidovizez VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
export WINEPREFIX=$build/wine-prefix
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
cannot_run() {
    if [ "${CI:-}" = true ]; then
        echo "FAILED (CI=true): the Windows build's tests under Wine cannot run: $*"
        exit 1
    fi
    echo "SKIPPED: the Windows build's tests under Wine: $*"
    exit 0
}
lap() { echo "(${1}: $((SECONDS - lap_start)) s)"; lap_start=$SECONDS; }
lap_start=$SECONDS

# The part under Wine runs on a headless display (scripts/headless): the
# stage starts itself again there.
if [ "${WINDOWS_STAGE_ON_DISPLAY:-}" != 1 ]; then
stage_started=$(date +%s)

echo "--- wxWidgets for Windows"
"$top/tests/windows/build_wxmsw_sources.sh" || exit 1
wxconfig=$("$top/scripts/build-wxmsw") || { echo "FAILED: wxWidgets for Windows could not be built"; exit 1; }
echo "$wxconfig"
lap "wxWidgets for Windows"

echo "--- SQLite for Windows"
sqlite_windows=$("$top/scripts/build-sqlite-windows") || { echo "FAILED: SQLite for Windows could not be built"; exit 1; }
echo "$sqlite_windows"
lap "SQLite for Windows"

echo "--- cross build into $build"
# Built as the Linux build is (its build type and that type's flags).
linux_cache=${BUILD_DIR:-$top/build}/CMakeCache.txt
as_linux=()
if [ -f "$linux_cache" ]; then
    type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$linux_cache")
    flags_variable=CMAKE_CXX_FLAGS_$(echo "$type" | tr a-z A-Z)
    as_linux=(-DCMAKE_BUILD_TYPE="$type" "-D$flags_variable=$(sed -n "s/^$flags_variable:[A-Z]*=//p" "$linux_cache")")
fi
cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchain-mingw64.cmake" \
    -DwxWidgets_CONFIG_EXECUTABLE="$wxconfig" -DZIDOVIZEZ_SQLITE_WINDOWS="$sqlite_windows" "${as_linux[@]}" >/dev/null
cmake --build "$build" -j 2
lap "cross build"

echo "--- release archive and installer"
(cd "$build" && rm -f zidovizez-*-windows-*.zip && cpack -G ZIP >/dev/null)
archive=$(ls "$build"/zidovizez-*-windows-*.zip)
setup=$build/zidovizez-$version-setup.exe
[ -f "$setup" ] || { echo "FAILED: no installer $setup"; exit 1; }
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
(cd "$unpacked" && cmake -E tar xf "$archive")
for program in zidovizez.exe zidovizez-cli.exe $(sed -n 's|^\([^#].*\)|locale/\1/LC_MESSAGES/zidovizez.mo|p' "$top/po/LINGUAS"); do
    [ -f "$unpacked/zidovizez-$version-windows-x86_64/bin/$program" ] \
        || { echo "FAILED: $program is not in $(basename "$archive")"; exit 1; }
done
# DLLs every Windows has; the compiler's own (libstdc++, libgcc, winpthread)
# are linked in and must not be needed.
system_dlls='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|msvcrt|ucrtbase|hid|setupapi|ws2_32|wsock32|winhttp|comctl32|comdlg32|uxtheme|oleacc|shlwapi|version|winmm|rpcrt4|imm32|msimg32|api-ms-win-.*)\.dll$|^winspool\.drv$'
checked=0
while IFS= read -r -d '' program; do
    checked=$((checked + 1))
    while read -r dll; do
        if ! printf '%s\n' "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$system_dlls"; then
            echo "FAILED: $(basename "$program") needs $dll, which Windows does not ship"
            exit 1
        fi
    done < <(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
done < <(find "$unpacked" "$setup" -iname '*.exe' -print0)
echo "$(basename "$archive") and $(basename "$setup"): $checked programs, system DLLs only"
# ASLR with high entropy on a relocatable image, DEP, no debugging information,
# read from the PE headers. Debian's NSIS builds the installer's stub without
# relocations, so the installer cannot have ASLR.
/usr/bin/python3 "$top/tests/windows/check_pe_hardening.py" "$unpacked"/*/bin/*.exe "$build"/installer-stage/bin/*.exe \
    --no-aslr "$setup" || { echo "FAILED: the Windows programs' hardening"; exit 1; }
# The window is a GUI program (no console window), the CLI a console one.
subsystem() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^Subsystem[[:space:]]*[0-9a-f]*[[:space:]]*//p'; }
[ "$(subsystem "$build/zidovizez.exe")" = "(Windows GUI)" ] || { echo "FAILED: zidovizez.exe is not a GUI program"; exit 1; }
[ "$(subsystem "$build/zidovizez-cli.exe")" = "(Windows CUI)" ] || { echo "FAILED: zidovizez-cli.exe is not a console program"; exit 1; }
# Explorer's properties show the version of each.
for program in "$build/zidovizez.exe" "$build/zidovizez-cli.exe" "$setup"; do
    # Not grep -q: it would stop reading, and the installer's long listing
    # would then end windres with SIGPIPE, which pipefail counts as a failure.
    x86_64-w64-mingw32-windres -i "$program" -J coff -O rc | grep "VALUE \"ProductVersion\", \"$version\"" >/dev/null \
        || { echo "FAILED: $(basename "$program") carries no version $version"; exit 1; }
done
echo "zidovizez.exe (GUI), zidovizez-cli.exe (console) and the installer carry version $version"
lap "archive and installer checks"

command -v wine >/dev/null || [ -x /usr/lib/wine/wine64 ] \
    || cannot_run "Wine is not installed"
# A fresh prefix takes a minute to set up; a broken one is made again.
if ! timeout 300 "$top/scripts/wine-run" wineboot -i >"$build/wineboot.log" 2>&1; then
    rm -rf "$WINEPREFIX"
    cannot_run "wineboot failed: $(tail -n 3 "$build/wineboot.log" | tr '\n' ' ')"
fi
# The boot's Wine processes end, so those of the tests start on the display.
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w 2>/dev/null || true
lap "Wine prefix"
rm -rf "$unpacked"
WINDOWS_STAGE_STARTED=$stage_started WINDOWS_STAGE_ON_DISPLAY=1 exec "$top/scripts/headless" bash "$0"
fi


# On the headless display from here.
echo "--- tests under Wine"
# One Wine server for the whole run, persistent: one that is not starts to
# shut down 3 s after its last program ended (its services told to end, the
# processes programs start refused), and a test that starts then runs in a dying Wine. A
# server still there (from an earlier run) cannot be made persistent: it goes.
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w 2>/dev/null || true
"$wineserver" -p </dev/null >/dev/null 2>&1 || cannot_run "no persistent Wine server could be started"
# On the display: the first program of the persistent server starts Wine's
# desktop, which every later window uses; started without a display, no window
# of the tests could be made.
answer=$(timeout 120 "$top/scripts/wine-run" --display cmd /c echo wine-ok 2>&1 || true)
[ "$answer" = wine-ok ] || cannot_run "Wine cannot run a console program: $answer"

# The window's tests share the display and take it one at a time.
ctest --test-dir "$build" --output-on-failure --timeout 180 -j 2
lap "tests under Wine"

echo "--- the window under Wine, driven by real input"
"$top/tests/windows/window_under_wine.sh" "$build/tests/gui/zidovizez_window_test.exe" \
    "$build/zidovizez.exe" "$build/zidovizez-under-wine.png"
echo "--- the window under Wine, closed while the device never answers"
"$top/tests/gui/close_while_held.sh" "$(command -v wine || echo /usr/lib/wine/wine64)" "$build/tests/gui/zidovizez_window_test.exe"
lap "the window under Wine"

echo "--- the installer under Wine"
# An earlier version to install over: the same programs, an older number.
earlier=$build/zidovizez-0.0.0.1-setup.exe
makensis -V1 -DVERSION=0.0.0.1 -DPROGRAMS="$build/installer-stage/bin" -DSOURCE="$top" -DOUTFILE="$earlier" \
    "$top/res/windows/installer.nsi"
"$top/tests/windows/installer.sh" "$build/zidovizez-$version-setup.exe" "$version" "$earlier"
lap "the installer under Wine"

# zidovizez-cli.exe built for the ids of Wine's own virtual HID mouse (by the
# cross build, into wine-mouse/) finds, opens and queries a real interface
# through hid.dll and setupapi.dll end to end. The mouse has no feature
# report, so reading the settings fails as too short
# and nothing is written.
echo "--- zidovizez-cli.exe against Wine's virtual HID mouse"
mouse=$build/wine-mouse
check() {
    cmake -DWINE_RUN="$top/scripts/wine-run" -DWINEPREFIX="$WINEPREFIX" -DCLI="$mouse/zidovizez-cli.exe" \
        "$@" -P "$top/tests/windows/check_cli.cmake"
}
check "-DARGS=list|--json" -DEXIT=0 \
    "-DJSON=devices/#=1,devices/0/manufacturer=The Wine Project,devices/0/product=Wine HID mouse,devices/0/openable=ON"
check "-DARGS=get|--json" -DEXIT=5 "-DJSON=error/code=device_error,error/reason=short_transfer"
check "-DARGS=set|--ratio|2|--json" -DEXIT=5 "-DJSON=error/code=device_error,error/reason=short_transfer,devices/0/written="
echo "list, get and set on Wine's mouse: as expected"
check "-DARGS=set|--all|--ratio|2|--json" -DEXIT=5 "-DJSON=devices/#=1,devices/0/error/reason=short_transfer"
# The failed attempt is a station's row too, taken through the real services.
record=$build/wine-mouse-record.db
rm -f "$record" "$record"-*
check "-DARGS=set|--ratio|2|--record|$record|--json" -DEXIT=5 "-DJSON=error/reason=short_transfer"
check "-DARGS=records|$record|--json" -DEXIT=0 \
    "-DJSON=rows/#=1,rows/0/outcome=device_error,rows/0/product=Wine HID mouse,rows/0/bytes_written="
echo "the failed set on Wine's mouse is in its record"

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
lap "Wine's virtual mouse"

echo "--- the window at 96, 144 and 192 DPI under Wine"
# On a screen of its own, large enough to centre the window at 200 %.
HEADLESS_SCREEN=1920x1200x24 "$top/scripts/headless" \
    "$top/tests/windows/dpi_under_wine.sh" "$build/tests/gui/frame_tests.exe" "$build/zidovizez.exe" "$build/zidovizez"
lap "three scales"

echo "--- the window in high contrast under Wine"
"$top/tests/windows/high_contrast_under_wine.sh" "$build/tests/gui/zidovizez_window_test.exe" "$build/zidovizez-high-contrast.png"
lap "high contrast"

echo "--- the window's accessible names under Wine"
"$top/tests/windows/accessible_names_under_wine.sh" "$build/tests/gui/zidovizez_window_test.exe" \
    "$build/tests/windows/accessible_names.exe"
lap "accessible names"

echo "--- the window in the display's language under Wine"
"$top/tests/windows/language_under_wine.sh" "$build/zidovizez.exe"
lap "languages"

# In a QEMU guest of the system tests (tests/system), from the Linux build:
# the programs under Wine against the kernel's uhid devices. Here rather than
# in the system stage, which would have to cross-build the programs again.
echo "--- the Windows programs against the kernel's devices, in a guest"
linux_build=${BUILD_DIR:-$top/build}
if ctest --test-dir "$linux_build" -N -L windows 2>/dev/null | grep -q 'system.windows_programs_on_kernel'; then
    WINDOWS_BUILD_DIR=$build ctest --test-dir "$linux_build" --output-on-failure -L windows || exit 1
    # ctest shows no output of a skipped test: say why.
    grep -h '^SKIPPED: ' "$linux_build"/Testing/Temporary/LastTest*.log 2>/dev/null | sort -u || true
else
    cannot_run "no Linux build with the tests in $linux_build (scripts/test makes it)"
fi
lap "the programs against the kernel's devices"
echo "(the Windows stage: $(($(date +%s) - WINDOWS_STAGE_STARTED)) s)"
