#!/bin/sh
# In the guest: the real zidovizez binary under Xvfb and openbox, driven with
# real input (xdotool), against a uhid Model 5318. Checks the bytes the device
# received.
#   real_program.sh SOURCE_DIR BUILD_DIR
set -u
source=$1 build=$2
if [ "${IN_HEADLESS:-}" != 1 ]; then
    IN_HEADLESS=1 exec "$source/scripts/headless" /bin/sh "$0" "$@"
fi

log=/tmp/real.log
fail() { echo "FAILED: $*"; echo "device log:"; cat "$log" 2>/dev/null; exit 1; }
# Waits up to 20 s for the device log to have $2 lines starting with $1.
wait_for() {
    for _ in $(seq 200); do
        [ "$(grep -c "^$1" "$log" 2>/dev/null)" -ge "$2" ] && return 0
        sleep 0.1
    done
    return 1
}

# Started with no device: the first activation finds none.
"$build/zidovizez" &
program=$!
window=$(timeout 60 xdotool search --sync --name '^Model 5318 Configuration Utility$' | head -n 1)
[ -n "$window" ] || fail "the window did not appear"
timeout 20 xdotool windowactivate --sync "$window" || fail "the window could not be activated"
echo "window $window is active"

# Plugged in afterwards; Repeat finds it.
: >"$log"
"$build/tests/system/virtual_5318" --serial Z5318-REAL --report 32,02,a5,5a,ff,00,81,7e \
    --log "$log" --ready /tmp/real.ready &
device=$!
for _ in $(seq 100); do [ -f /tmp/real.ready ] && break; sleep 0.1; done
[ -f /tmp/real.ready ] || fail "the virtual device did not appear"
echo "device at $(cat /tmp/real.ready)"

# The window scales its layout with the desktop's font: the layout's points
# below, in the window's pixels (its client area is 326 wide at scale 1).
width=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
at() { echo "$1 $2" | awk -v w="${width:-326}" '{ printf "%d %d", $1 * w / 326 + 0.5, $2 * w / 326 + 0.5 }'; }
# Positions are the layout's: Repeat at (238, 90) 59 x 25, the pulse-width
# list at (163, 270) and the ratio list at (163, 298), each 68 x 23.
xdotool mousemove --window "$window" $(at 267 102) click 1
wait_for read 1 || fail "Repeat did not read the device's settings"
sleep 1

# Pulse width: open the list with the mouse, move one item down with the
# keyboard, take it: 50 ms becomes 55 ms.
xdotool mousemove --window "$window" $(at 197 281) click 1
sleep 1
xdotool key Down Return
wait_for write 1 || fail "no write reached the device after the pulse-width pick"
# The window greys its lists while a device call takes longer than a moment,
# and under emulation the kernel's round trip does: let it answer first.
sleep 3

# Ratio: the same, one item up: 1 : 2 becomes 1 : 1.
xdotool mousemove --window "$window" $(at 197 309) click 1
sleep 1
xdotool key Up Return
wait_for write 2 || fail "no write reached the device after the ratio pick"

expected='write 00 37 02 a5 5a ff 00 81 7e
write 00 37 01 a5 5a ff 00 81 7e'
[ "$(grep '^write' "$log")" = "$expected" ] || fail "the device received other bytes than expected"
echo "the device received:"
grep '^write' "$log"

# Closing the window ends the program.
xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
for _ in $(seq 100); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$program" 2>/dev/null; then
    kill "$program"
    fail "the program did not end when its window was closed"
fi
kill "$device"
wait "$device"
echo "PASSED: the real program, driven by real input, wrote exactly the expected bytes"
