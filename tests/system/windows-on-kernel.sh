#!/usr/bin/env bash
# The Windows programs (the cross build of scripts/test.d/60-windows.sh) under
# the host's Wine against the guest kernel's uhid devices, through Wine's HID
# bus reading hidraw nodes (scenarios/windows_programs.sh).
#   windows-on-kernel.sh CACHE_DIR SOURCE_DIR BUILD_DIR
# The Windows build is $WINDOWS_BUILD_DIR (default SOURCE_DIR/build-windows).
# The Wine prefix is made here on the host, once per Wine version, into
# CACHE_DIR: setting one up under emulation takes many minutes.
# Exit status 77: it cannot run here (under CI=true: status 1).
set -uo pipefail
cache=$1 source=$2 build=$3
windows_build=${WINDOWS_BUILD_DIR:-$source/build-windows}
skip() {
    if [ "${CI:-}" = true ]; then echo "FAILED (CI=true): the Windows programs on the kernel's devices: $*"; exit 1; fi
    echo "SKIPPED: $*"
    exit 77
}

for program in zidovizez-cli.exe zidovizez.exe; do
    [ -f "$windows_build/$program" ] || skip "no $windows_build/$program (the Windows stage, scripts/test.d/60-windows.sh, builds it)"
done
wine=$(command -v wine || echo /usr/lib/wine/wine64)
[ -x "$wine" ] || skip "Wine is not installed"

# Wine's HID bus tries SDL before hidraw and, once SDL is on, never starts its
# hidraw back end, even without libSDL2: SDL is turned off in the prefix.
version=$("$wine" --version 2>/dev/null | sed 's/[^A-Za-z0-9.]\{1,\}/-/g; s/-$//')
[ -n "$version" ] || skip "wine --version says nothing"
prefix=$cache/wine-prefix-$version
if [ ! -f "$prefix/made" ]; then
    echo "windows-on-kernel: making the Wine prefix $prefix"
    rm -rf "$prefix"
    mkdir -p "$cache"
    export WINEPREFIX=$prefix
    wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
    timeout 300 "$source/scripts/wine-run" wineboot -i >"$cache/wineboot.log" 2>&1 &&
        "$source/scripts/wine-run" reg add 'HKLM\System\CurrentControlSet\Services\winebus' \
            /v 'Enable SDL' /t REG_DWORD /d 0 /f >>"$cache/wineboot.log" 2>&1 &&
        "$wineserver" -w || { tail -n 5 "$cache/wineboot.log"; rm -rf "$prefix"; skip "the Wine prefix could not be made"; }
    grep -q '"Enable SDL"=dword:00000000' "$prefix/system.reg" || { rm -rf "$prefix"; skip "the prefix did not keep Enable SDL = 0"; }
    touch "$prefix/made"
fi

exec "$source/tests/system/guest/run-guest.sh" "$cache" "$cache/windows" "$source/tests/system/scenarios/windows_programs.sh" \
    "$source" "$build" "$windows_build" "$prefix"
