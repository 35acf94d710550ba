#!/usr/bin/env bash
# The installer under Wine: a silent install puts both programs, the licence,
# a Start-menu shortcut and the Add/Remove Programs entry (64-bit registry
# view) in place; the installed CLI runs; a silent uninstall leaves nothing.
# Given an earlier version's installer, installing over it (in a folder of its
# own choosing) replaces it there and leaves one uninstall entry, the new one.
#   WINEPREFIX=... installer.sh SETUP.exe VERSION [EARLIER_SETUP.exe]
set -euo pipefail
setup=$1 version=$2 earlier=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
run() { "$here/../../scripts/wine-run" "$@"; }
fail() { echo "FAILED: $*"; exit 1; }

programs="$WINEPREFIX/drive_c/Program Files/Zidovizez"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Model 5318 Configuration Utility.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zidovizez'
[ ! -e "$programs" ] || fail "$programs is there before the install"

# The installer's own version information.
# (grep reads it all: stopping early would end windres with SIGPIPE.)
x86_64-w64-mingw32-windres -i "$setup" -J coff -O rc | grep "VALUE \"ProductVersion\", \"$version\"" >/dev/null \
    || fail "the installer carries no version $version"

run "$setup" /S || fail "the silent install failed"
for file in zidovizez.exe zidovizez-cli.exe LICENSE.txt uninstall.exe locale/de/LC_MESSAGES/zidovizez.mo; do
    [ -f "$programs/$file" ] || fail "not installed: Program Files/Zidovizez/$file"
done
[ ! -e "$WINEPREFIX/drive_c/Program Files (x86)/Zidovizez" ] || fail "installed under Program Files (x86)"
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
echo "installed: $(cd "$programs" && ls | tr '\n' ' ')and the Start-menu shortcut"

entry=$(run reg query "$key" /reg:64 | tr -d '\r') || fail "no uninstall entry in the 64-bit registry view"
value() { printf '%s\n' "$entry" | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"; }
[ "$(value DisplayName)" = "Model 5318 Configuration Utility" ] || fail "DisplayName: $entry"
[ "$(value Publisher)" = "The Zidovizez developers" ] || fail "Publisher: $entry"
[ "$(value DisplayVersion)" = "$version" ] || fail "DisplayVersion: $entry"
[ "$(value DisplayIcon)" = 'C:\Program Files\Zidovizez\zidovizez.exe,0' ] || fail "DisplayIcon: $entry"
[ "$(value UninstallString)" = '"C:\Program Files\Zidovizez\uninstall.exe"' ] || fail "UninstallString: $entry"
size=$(value EstimatedSize)
[ $((size)) -gt 100 ] || fail "EstimatedSize: $entry"
! run reg query "$key" /reg:32 >/dev/null 2>&1 || fail "an uninstall entry in the 32-bit registry view"
echo "Add/Remove Programs: $(value DisplayName), $(value Publisher), $(value DisplayVersion), $((size)) KiB"

# The installed CLI runs (no Model 5318 under Wine: exit status 3).
status=0
out=$(run "C:\\Program Files\\Zidovizez\\zidovizez-cli.exe" list --json 2>/dev/null) || status=$?
[ "$status" = 3 ] && printf '%s' "$out" | grep -q '"code":"no_device"' \
    || fail "the installed zidovizez-cli.exe: exit $status, $out"
echo "the installed zidovizez-cli.exe runs"

# The uninstaller copies itself elsewhere and returns at once; wait for it.
run "C:\\Program Files\\Zidovizez\\uninstall.exe" /S || fail "the silent uninstall failed"
for _ in $(seq 300); do [ -e "$programs" ] || break; sleep 0.2; done
[ ! -e "$programs" ] || fail "left after uninstalling: $(ls "$programs")"
[ ! -e "$shortcut" ] || fail "the shortcut is left after uninstalling"
! run reg query "$key" /reg:64 >/dev/null 2>&1 || fail "the uninstall entry is left after uninstalling"
echo "PASSED: silent install, the installed CLI, silent uninstall leaving nothing"

[ -n "$earlier" ] || exit 0
older="$WINEPREFIX/drive_c/Zidovizez-earlier"
run "$earlier" /S '/D=C:\Zidovizez-earlier' || fail "the earlier version's install failed"
[ -f "$older/zidovizez.exe" ] || fail "the earlier version is not in C:\Zidovizez-earlier"
run "$setup" /S || fail "the install over the earlier version failed"
[ ! -e "$programs" ] || fail "installed beside the earlier version, not over it"
entries=$(run reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s /reg:64 | tr -d '\r' \
    | grep -c 'DisplayName *REG_SZ *Model 5318 Configuration Utility$' || true)
[ "$entries" = 1 ] || fail "$entries uninstall entries after installing over the earlier version"
entry=$(run reg query "$key" /reg:64 | tr -d '\r')
[ "$(value DisplayVersion)" = "$version" ] || fail "after the install over the earlier version: $entry"
[ "$(value InstallLocation)" = 'C:\Zidovizez-earlier' ] || fail "InstallLocation: $entry"
run 'C:\Zidovizez-earlier\uninstall.exe' /S || fail "the silent uninstall failed"
for _ in $(seq 300); do [ -e "$older" ] || break; sleep 0.2; done
[ ! -e "$older" ] || fail "left after uninstalling: $(ls "$older")"
! run reg query "$key" /reg:64 >/dev/null 2>&1 || fail "the uninstall entry is left after uninstalling"
echo "PASSED: installed over the earlier version in its folder; one uninstall entry, version $version"
