#!/usr/bin/env bash
# The window through AT-SPI, the desktop's accessibility bus, as a screen
# reader reads it (atspi_names.py): each list named by its caption and
# labelled by it, each device detail labelled by its caption; a pick made
# through a list's accessible selection reaches the device, and the toolkit
# says nothing on the way (no GTK warning or critical).
# In a private PID namespace (root, as the test stages run) on a private
# D-Bus session: no accessibility bus outlives the test.
#   atspi_names.sh TEST_BUILD
set -uo pipefail
[ $# = 1 ] || { echo "usage: atspi_names.sh TEST_BUILD" >&2; exit 2; }
if [ -z "${ATSPI_NAMES_INSIDE:-}" ]; then
    export ATSPI_NAMES_INSIDE=1
    exec timeout -k 5 120 unshare --pid --fork --mount-proc dbus-run-session -- "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
running=
trap '[ -n "$running" ] && kill "$running" 2>/dev/null; xprop -root -remove AT_SPI_BUS; rm -rf "$scratch"' EXIT
fail() {
    echo "FAILED: $*"
    echo "--- program output:"; cat "$scratch/out" "$scratch/err"
    exit 1
}
# The accessibility bus a session started is named on the display's root
# window, and programs look there first: one left by an earlier session
# (its bus gone with its namespace) is taken away, and so is this one's.
xprop -root -remove AT_SPI_BUS
export HOME=$scratch XDG_RUNTIME_DIR=$scratch GSETTINGS_BACKEND=memory LANGUAGE=en LC_ALL=C.UTF-8

"$1" >"$scratch/out" 2>"$scratch/err" &
running=$!
window=
for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --name '^Model 5318 Configuration Utility$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || fail "no window"
timeout 20 xdotool windowactivate --sync "$window" >/dev/null || fail "the window could not be activated"
sleep 1.5 # the first activation scans and fills the window

# Debian's own Python: pyatspi is a Debian package.
timeout 60 /usr/bin/python3 "$here/atspi_names.py" || fail "through AT-SPI"
xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4 >/dev/null 2>&1
for _ in $(seq 100); do kill -0 "$running" 2>/dev/null || break; sleep 0.1; done
wait "$running" || fail "the program ended with an error"
running=

# 40 ms and 1 : 3, each written with the device's own other bytes.
expected='write 00 28 02 01 00 5a 18 00 00
write 00 28 03 01 00 5a 18 00 00'
[ "$(grep '^write' "$scratch/out")" = "$expected" ] || fail "the device received other reports"
! grep -E 'CRITICAL|WARNING' "$scratch/err" || fail "the toolkit complained"
echo "names, relations and picks through AT-SPI as expected, and nothing said on the way"
