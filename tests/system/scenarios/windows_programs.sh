#!/bin/sh
# In the guest: the Windows programs under Wine against uhid Model 5318s, which
# Wine's HID bus (winebus.sys) finds as hidraw nodes and offers through its
# hid.dll and setupapi.dll. The window, keyboard only, shows a unit's settings
# and writes a pick's exact bytes. zidovizez-cli.exe lists units' strings (any
# language) and version, gets their settings and sets them with a unit's own
# bytes 3 to 8 kept; units that answer a read short or refuse it are never
# written; a read of a unit that does not answer fails; watch --set
# provisions a unit plugged in while it runs. Then USB units (usb_5318, on the
# kernel's USB/IP host controller): the version from bcdDevice, a set, a unit
# whose requests are held: a get fails at the deadline, the window takes no
# pick while a read is held and shows the unit's settings once it is
# released, and closes at once while a write is held.
#   windows_programs.sh SOURCE_DIR BUILD_DIR WINDOWS_BUILD_DIR WINE_PREFIX
# (the guest's kernel and its modules are beside WINE_PREFIX)
#
# Where Wine's bus reports a uhid unit otherwise than Windows would report a
# USB one, the checks expect Wine's answer and say so.
set -u
source=$1 build=$2 windows_build=$3
if [ "${IN_HEADLESS:-}" != 1 ]; then
    IN_HEADLESS=1 exec "$source/scripts/headless" /bin/sh "$0" "$@"
fi
device_program=$build/tests/system/virtual_5318
work=/run/zz-windows
status=0
fail() {
    echo "FAILED: $*"
    status=1
}
elapsed() { echo "($1: $(($(date +%s) - lap)) s)"; lap=$(date +%s); }
lap=$(date +%s)

# The programs run from RAM: reads over 9p are slow, and large programs run
# from it have been seen to crash under Wine. The prefix (made on the host)
# is the overlay's: written in RAM.
mkdir -p "$work"
cp "$windows_build/zidovizez-cli.exe" "$windows_build/zidovizez.exe" "$work/"
cli=$work/zidovizez-cli.exe
# Of Wine's own messages only its errors, in each program's stderr, which a
# failure shows: they say why a program ended before its first line.
export WINEPREFIX=$4 WINEDEBUG=-all,err+all WINEDLLOVERRIDES=mscoree,mshtml=
# Wine takes the kernel's device strings (UTF-8) in the locale's encoding; in
# the C locale each byte outside ASCII loses its high bit. A desktop's is UTF-8.
export LANG=C.UTF-8 LC_ALL=
wine=$(command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

# Wine's bus hears of units plugged in after it started only through udevd.
udevd=/lib/systemd/systemd-udevd
[ -x "$udevd" ] || udevd=/usr/lib/systemd/systemd-udevd
[ -x "$udevd" ] || { fail "no systemd-udevd (package udev)"; exit 1; }
"$udevd" --daemon --resolve-names=never 2>"$work/udevd.err"
for _ in $(seq 100); do [ -e /run/udev/control ] && break; sleep 0.1; done
[ -e /run/udev/control ] || { fail "udevd did not start: $(cat "$work/udevd.err")"; exit 1; }

# plug NAME SERIAL [ARGS...]: a unit logging to $work/NAME.log, $pid_NAME set
plug() {
    name=$1 unit_serial=$2
    shift 2
    "$device_program" --serial "$unit_serial" --report 32,02,a5,5a,ff,00,81,7e \
        --log "$work/$name.log" --ready "$work/$name.ready" "$@" &
    eval "pid_$name=\$!"
    for _ in $(seq 300); do [ -f "$work/$name.ready" ] && return 0; sleep 0.1; done
    fail "the unit $name did not appear"
    exit 1
}
unplug() { eval "kill \$pid_$1 && wait \$pid_$1"; }
# plug_usb NAME SERIAL [ARGS...]: the same on a USB bus (usbhid, through the
# kernel's USB/IP host controller)
plug_usb() {
    saved=$device_program
    device_program=$build/tests/system/usb_5318
    plug "$@"
    device_program=$saved
}
# written NAME EXPECTED: the unit's writes (reads left out) are exactly EXPECTED
written() {
    got=$(grep -v '^read' "$work/$1.log" 2>/dev/null)
    [ "$got" = "$2" ] || fail "unit $1 received '$got', expected '$2'"
}
# run EXPECTED_EXIT DESCRIPTION ARGS...: zidovizez-cli.exe ARGS, output in $out
run() {
    expected=$1 what=$2
    shift 2
    "$wine" "$cli" "$@" >"$work/out" 2>"$work/err" </dev/null
    code=$?
    out=$(tr -d '\r' <"$work/out")
    if [ "$code" -ne "$expected" ]; then
        fail "$what: exit $code, expected $expected; stdout: $out; stderr: $(tr -d '\r' <"$work/err")"
    else
        echo "ok: $what (exit $code)"
    fi
}
# has FRAGMENT...: each fragment is in the last output
has() {
    for fragment in "$@"; do
        case "$out" in
        *"$fragment"*) ;;
        *) fail "missing $fragment in: $out" ;;
        esac
    done
}

# units N: waits up to 2 min for Wine's bus to offer N units (those plugged
# in after Wine started reach it through udevd)
units() {
    deadline=$(($(date +%s) + 120))
    while "$wine" "$cli" list --json </dev/null >"$work/out" 2>/dev/null
        [ "$(grep -o '"path"' "$work/out" | wc -l)" -lt "$1" ] && [ "$(date +%s)" -lt "$deadline" ]; do
        sleep 1
    done
    [ "$(grep -o '"path"' "$work/out" | wc -l)" -ge "$1" ] || fail "Wine's bus offers fewer than $1 units: $(cat "$work/out")"
}

# The window first, while the main unit is the only one: it takes the last
# unit found, and Wine's bus may keep offering an unplugged unit for minutes.
product='Modèle 日本 🎛'
serial=Z5318-WIN
plug main "$serial" --name "$product" --version 0123
elapsed "unit plugged"

# One Wine server for the whole run; its first program starts Wine's desktop
# on the display, for the window.
# Persistent: one that is not starts to shut down 3 s after its last program
# (its services told to end), and the next program may start in a dying Wine.
"$wineserver" -p </dev/null >/dev/null 2>&1 || { fail "no persistent Wine server could be started"; exit 1; }
# Output through files: Wine's helper processes inherit it and outlive the
# program, so a pipe would not end.
"$wine" cmd /c echo wine-ok </dev/null >"$work/out" 2>"$work/err"
answer=$(tr -d '\r' <"$work/out")
[ "$answer" = wine-ok ] || { fail "Wine cannot run a console program: $answer $(cat "$work/err")"; exit 1; }
elapsed "Wine started"

echo "== zidovizez.exe, keyboard only"
title='^Model 5318 Configuration Utility$'
"$wine" "$work/zidovizez.exe" </dev/null >"$work/window.out" 2>&1 &
running=$!
window=
for _ in $(seq 1200); do
    window=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    kill -0 "$running" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$window" ]; then
    fail "no window of zidovizez.exe: $(cat "$work/window.out")"
else
    elapsed "window shown"
    # The window manager may still be starting (slow under emulation).
    for _ in 1 2 3 4 5 6; do timeout 20 xdotool windowactivate --sync "$window" >/dev/null 2>&1 && break; sleep 5; done
    # The first activation scans: the unit answers a read when it is shown.
    for _ in $(seq 300); do grep -q '^read' "$work/main.log" && break; sleep 0.1; done
    sleep 3
    command -v import >/dev/null && import -window root /zz-results/window.png
    # Focus on Repeat; Tab: pulse width, Down: 50 -> 55 ms; Tab: ratio, Up: 1 : 2 -> 1 : 1.
    for key in Tab Down Tab Up; do
        xdotool key --clearmodifiers "$key"
        sleep 1.5
    done
    xdotool key --clearmodifiers alt+F4
    for _ in $(seq 300); do kill -0 "$running" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$running" 2>/dev/null && { fail "Alt+F4 did not close the window"; kill "$running"; }
    wait "$running" || fail "zidovizez.exe ended with status $?"
fi
written main "write 00 37 02 a5 5a ff 00 81 7e
write 00 37 01 a5 5a ff 00 81 7e"
elapsed "the window"

echo "== zidovizez-cli.exe list, get, set"
plug foreign 'é日本🎛-0001'
plug short Z5318-SHORT --short-read 5
plug noread Z5318-NOREAD --refuse-read
units 4
elapsed "units plugged in and offered"
run 0 "list" list --json
# Wine's bus reads a hidraw node's strings from the kernel's HID device, which
# holds no manufacturer and no version: Wine names the manufacturer "hidraw"
# and gives version 0 (Windows reads both from the USB device).
has '"devices":[' "\"product\":\"$product\"" "\"serial_number\":\"$serial\"" '"vendor_id":"1209"' \
    '"product_id":"5318"' '"manufacturer":"hidraw"' '"version":"0.0"' '"openable":true' \
    '"serial_number":"é日本🎛-0001"' '"serial_number":"Z5318-SHORT"' '"serial_number":"Z5318-NOREAD"'
run 0 "get by a serial number outside ASCII" get --serial 'é日本🎛-0001' --json
has '"serial_number":"é日本🎛-0001"' '"report":[0,50,2,165,90,255,0,129,126]'
run 0 "list as text, into a file" list --serial "$serial"
has "product         $product" "serial number   $serial"
run 0 "get" get --serial "$serial" --json
has '"report":[0,55,1,165,90,255,0,129,126]' '"pulse_width_ms":55' '"encoder_ratio_text":"1 : 1"'
run 0 "set both settings" set --serial "$serial" --pulse-width 60 --ratio 3 --json
has '"verified":true' '"written":{"pulse_width_ms":60'
written main "write 00 37 02 a5 5a ff 00 81 7e
write 00 37 01 a5 5a ff 00 81 7e
write 00 3c 03 a5 5a ff 00 81 7e"
run 5 "set on a unit that answers its read short" set --serial Z5318-SHORT --pulse-width 60 --json
has '"code":"device_error"' '"reason":"short_transfer"'
run 5 "set on a unit that refuses its read" set --serial Z5318-NOREAD --pulse-width 60 --json
has '"code":"device_error"'
written short ""
written noread ""
elapsed "list, get, set"

echo "== zidovizez-cli.exe get on a unit that does not answer"
# A unit whose program is stopped answers no request, as a hung unit: the
# read fails (the kernel's 5 s, or the program's own deadline) and the unit,
# going again, answers as before.
kill -STOP "$pid_foreign"
run 5 "get on a unit that does not answer" get --serial 'é日本🎛-0001' --json
has '"code":"device_error"'
kill -CONT "$pid_foreign"
run 0 "get on the unit answering again" get --serial 'é日本🎛-0001' --json
has '"report":[0,50,2,165,90,255,0,129,126]'
elapsed "a unit that does not answer"

echo "== zidovizez-cli.exe watch --set, a unit plugged in while it runs"
"$wine" "$cli" watch --set --pulse-width 85 --json </dev/null >"$work/watch.jsonl" 2>"$work/watch.err" &
watch=$!
# The four units there at its start are shown, never written; the two that
# fail are tried again for a few seconds. Once every one has its last line
# (will_retry false), only Windows' device notification can make it scan.
for _ in $(seq 600); do [ "$(grep -c '"will_retry":false' "$work/watch.jsonl")" -ge 4 ] && break; sleep 0.2; done
grep -q "\"event\":\"present\".*\"serial_number\":\"$serial\"" "$work/watch.jsonl" || fail "the watch did not show the unit present at its start"
[ "$(grep -c '"will_retry":false' "$work/watch.jsonl")" -ge 4 ] || fail "the watch kept trying the units present at its start"
plug arriving Z5318-ARRIVING --report 32,02,51,51,51,51,51,51
for _ in $(seq 600); do grep -q '"event":"plugged".*"verified":true' "$work/watch.jsonl" && break; sleep 0.2; done
grep -q '"event":"plugged".*"serial_number":"Z5318-ARRIVING".*"verified":true' "$work/watch.jsonl" ||
    fail "the unit plugged in was not provisioned"
sleep 2 # time for a wrong second write
kill -INT "$watch"
wait "$watch" || fail "the watch ended with exit status $?"
tr -d '\r' <"$work/watch.jsonl" | tail -n 1 | grep -qx '{"command":"watch","event":"stopped","exit_code":0}' ||
    fail "the watch did not say it stopped"
written arriving "write 00 55 02 51 51 51 51 51 51"
written main "write 00 37 02 a5 5a ff 00 81 7e
write 00 37 01 a5 5a ff 00 81 7e
write 00 3c 03 a5 5a ff 00 81 7e"
written short ""
written noread ""
[ $status -eq 0 ] || { tr -d '\r' <"$work/watch.jsonl"; tr -d '\r' <"$work/watch.err"; }
elapsed "watch --set"

echo "== USB units: the version from bcdDevice, a set, a unit that never answers"
cache=$(dirname "$4")
PATH=$PATH:/usr/sbin:/sbin modprobe -d "$cache/kernel" -S "$(cat "$cache/kernel-version")" vhci-hcd || fail "vhci-hcd could not be loaded"
plug_usb usb Z5318-USB --manufacturer 'Zidovizez Gerätebau' --version 0123
# Its reads and writes are held while its hold file exists: a unit that
# never answers until the test lets it.
: >"$work/usbhung.hold"
plug_usb usbhung Z5318-USB-HUNG --read hold --write hold --hold "$work/usbhung.hold"
units 7
elapsed "USB units plugged in and offered"
# Wine 8's bus takes a USB unit's version from the USB device (bcdDevice),
# but its strings from the kernel's HID device, as for a uhid unit: the
# manufacturer "hidraw", the product the HID device's name (manufacturer and
# product). Windows reads both strings from the USB device.
run 0 "list a USB unit" list --serial Z5318-USB --json
has '"manufacturer":"hidraw"' '"product":"Zidovizez Gerätebau Model 5318"' '"version":"1.23"'
run 0 "set on a USB unit" set --serial Z5318-USB --pulse-width 65 --json
has '"verified":true'
written usb "write 00 41 02 a5 5a ff 00 81 7e"
run 5 "get on a USB unit that never answers" get --serial Z5318-USB-HUNG --json
has '"code":"device_error"'
grep -q '^held read' "$work/usbhung.log" || fail "the hung USB unit was never asked: $(cat "$work/usbhung.log")"
elapsed "USB units"

echo "== zidovizez.exe while a USB unit holds its read, released, then closed while it holds a write"
# The window takes the last unit found; the held one was plugged last. While
# its read is held the keys that picked in the first window pick nothing (the
# lists wait for the device), then or later. Released, the read shows the
# unit's settings, as on Linux, and a pick sends the unit's own bytes; held
# again, that write waits, and Alt+F4 closes the window, which exits 0
# without waiting for it. Should the 5 s deadline come before the release
# (a starved guest), the unit is shown without settings, as on Linux, and the
# pick's read comes first and waits instead.
: >"$work/usbhung.log"
"$wine" "$work/zidovizez.exe" </dev/null >"$work/window.out" 2>&1 &
running=$!
window=
for _ in $(seq 1200); do
    window=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    kill -0 "$running" 2>/dev/null || break
    sleep 0.1
done
# held N: waits up to 60 s for the unit's Nth held request
held() {
    for _ in $(seq 600); do [ "$(grep -c '^held ' "$work/usbhung.log")" -ge "$1" ] && return 0; sleep 0.1; done
    return 1
}
if [ -z "$window" ]; then
    fail "no window of zidovizez.exe: $(cat "$work/window.out")"
elif ! { for _ in 1 2 3 4 5 6; do timeout 20 xdotool windowactivate --sync "$window" >/dev/null 2>&1 && break; sleep 5; done
    held 1; }; then
    fail "the window did not ask the held USB unit"
    kill "$running"
    wait "$running"
else
    # A moment for the lists to grey; Tab: pulse width, Down: a pick.
    sleep 0.3
    xdotool key --clearmodifiers Tab Down
    rm "$work/usbhung.hold"
    for _ in $(seq 300); do grep -q '^read\|^cancelled read' "$work/usbhung.log" && break; sleep 0.1; done
    released=$(grep -c '^read' "$work/usbhung.log")
    [ "$released" -eq 1 ] || echo "note: the deadline came before the release; the unit is shown without settings"
    sleep 2
    [ -z "$(grep '^write' "$work/usbhung.log")" ] || fail "a pick was taken while the read was held: $(cat "$work/usbhung.log")"
    command -v import >/dev/null && import -window root /zz-results/window-released.png
    : >"$work/usbhung.hold"
    # The focus stayed on Repeat while the lists were greyed; Tab: pulse
    # width (the unit's 50 ms), Down: 55 ms, with the unit's ratio and bytes.
    xdotool key --clearmodifiers Tab Down
    held 2 || fail "the pick did not reach the held unit"
    if [ "$released" -eq 1 ]; then
        grep -qx 'held write 00 37 02 a5 5a ff 00 81 7e' "$work/usbhung.log" ||
            fail "the pick after the release was not sent as expected: $(cat "$work/usbhung.log")"
    fi
    xdotool key --clearmodifiers alt+F4
    for _ in $(seq 300); do kill -0 "$running" 2>/dev/null || break; sleep 0.1; done
    echo "the held unit's log when the window had gone: $(tr '\n' ',' <"$work/usbhung.log")"
    kill -0 "$running" 2>/dev/null && { fail "Alt+F4 did not close the window"; kill "$running"; }
    wait "$running" || fail "zidovizez.exe ended with status $?"
fi
rm -f "$work/usbhung.hold"
elapsed "the window and a held USB unit"

for name in main foreign short noread arriving usb usbhung; do unplug $name; done
"$wineserver" -k 2>/dev/null
udevadm control --exit 2>/dev/null
exit $status
