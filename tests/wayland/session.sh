#!/usr/bin/env bash
# Runs the window as a native Wayland client in weston, nested on the current
# X display (weston's X11 back end gives it a seat with pointer and keyboard),
# and drives it with real input sent to weston's X11 window: the window must
# come up whole and be activated (its first scan shows the device), the
# keyboard alone must press Repeat and write a ratio, a pulse width picked
# with pointer and keyboard must reach the simulated device, and the title
# bar's close button must end the program; GTK must not complain on the way.
#
# Usage: session.sh PROBE OUT_DIR   (PROBE: the built zidovizez_wayland_probe)
# Needs a display with a window manager (scripts/headless), weston, xdotool
# and ImageMagick's import.
set -uo pipefail
probe=${1:?usage: session.sh PROBE OUT_DIR}
out=${2:?usage: session.sh PROBE OUT_DIR}
mkdir -p "$out"
log=$out/probe.log
runtime=$(mktemp -d)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
socket=wayland-zidovizez
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$runtime"
}
trap cleanup EXIT
fail() {
    echo "FAIL $*"
    echo "--- probe"; cat "$log" 2>/dev/null
    echo "--- weston"; tail -n 20 "$out/weston.log" 2>/dev/null
    import -window root "$out/failed.png" 2>/dev/null
    exit 1
}
ok() { echo "ok   $*"; }
# Waits up to $1 tenths of a second for a line matching $2 in the probe's log.
await() {
    local _
    for _ in $(seq "$1"); do grep -qE "$2" "$log" && return 0; sleep 0.1; done
    return 1
}

# The pixman renderer draws on the CPU: no OpenGL driver needed.
weston --backend=x11-backend.so --use-pixman --socket="$socket" --width=800 --height=600 --no-config --idle-time=0 \
    >"$out/weston.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do [ -S "$runtime/$socket" ] && break; sleep 0.1; done
[ -S "$runtime/$socket" ] || fail "weston did not start"
# weston names its X11 window in its log (it sets no WM_NAME xdotool finds).
output=
for _ in $(seq 300); do
    output=$(sed -n 's/.*x11 output [0-9x]*, window id \([0-9]*\).*/\1/p' "$out/weston.log" | head -1)
    [ -n "$output" ] && xwininfo -id "$output" 2>/dev/null | grep -q 'Map State: IsViewable' && break
    output=
    sleep 0.1
done
[ -n "$output" ] || fail "weston's X11 window did not appear"
# weston's X11 window takes the X keyboard focus, as a user's click would give it.
xdotool windowactivate --sync "$output" >/dev/null 2>&1 || xdotool windowfocus "$output"

: >"$log"
WAYLAND_DISPLAY=$socket GDK_BACKEND=wayland "$probe" >"$log" 2>"$out/probe.err" &
probe_pid=$!
pids+=($probe_pid)

# The compositor activates a new window of its own accord; its first
# activation scans.
await 600 '^ratio ' || fail "the window was never activated"
ok "the window was activated"
# The layout's client area, 326 x 362 for the font it was drawn for, at the
# layout's scale (the desktop font's).
scale=$(sed -n 's/^layout-scale //p' "$log" | head -1)
client=$(awk -v s="${scale:-0}" 'BEGIN { printf "%dx%d", 326 * s + 0.5, 362 * s + 0.5 }')
read -r cw ch < <(sed -n 's/^activated client \([0-9]*\)x\([0-9]*\)$/\1 \2/p' "$log" | head -1)
[ -n "${cw:-}" ] && awk -v w="$cw" -v h="$ch" -v s="$scale" \
    'BEGIN { exit !(w - 326 * s < 2 && 326 * s - w < 2 && h - 362 * s < 2 && 362 * s - h < 2) }' &&
    ok "client area ${cw} x ${ch}: 326 x 362 at the layout's scale $scale" ||
    fail "client area: $(grep '^activated' "$log" | head -1), not about $client (layout scale $scale)"
# The lists' items are padded to line up.
for expected in 'product Model 5318' 'manufacturer Zidovizez Instruments' 'serial Z5318-000142' \
    'version 1.1' 'pulse +50 ms' 'ratio +1 : 2'; do
    grep -qE "^$expected\$" "$log" && ok "shows: $expected" || fail "does not show: $expected"
done
sleep 1
import -window "$output" "$out/window.png"

# The keyboard alone, as in an X session: Repeat has the focus and Space
# presses it; Tab twice reaches the ratio, Up takes 1 : 1 and writes it;
# Shift+Tab twice comes back to Repeat, Enter presses it.
for key in space Tab Tab Up shift+Tab shift+Tab Return; do
    xdotool key --window "$output" "$key"
    sleep 0.5
done
ok "keys sent: Space, Tab, Tab, Up, Shift+Tab, Shift+Tab, Enter"

# Where the client area lies in weston's window: sweep the pointer over the
# output until the window reports it in its own coordinates, then check the
# result on a known point (a report may arrive late, for an earlier point).
last_pointer() { grep '^pointer ' "$log" | tail -1 | sed 's/^pointer \([0-9-]*\),\([0-9-]*\)$/\1 \2/'; }
origin=
for y in $(seq 60 50 590); do
    for x in $(seq 10 50 790); do
        xdotool mousemove --window "$output" "$x" "$y"
        await 3 '^pointer ' || continue
        sleep 1
        read -r cx cy < <(last_pointer)
        ox=$((x - cx)) oy=$((y - cy))
        xdotool mousemove --window "$output" $((ox + 150)) $((oy + 200))
        sleep 1
        if [ "$(last_pointer)" = "150 200" ]; then origin="$ox $oy"; break 2; fi
    done
done
[ -n "$origin" ] || fail "the pointer never reached the window where expected"
read -r ox oy <<<"$origin"
ok "pointer input reaches the window (client area at $ox,$oy in weston's output)"

# Click the pulse width list open where the window says it is, take the next
# item with the keyboard.
read -r px py < <(sed -n 's/^pulse-list \([0-9]*\),\([0-9]*\)$/\1 \2/p' "$log" | head -1)
[ -n "${px:-}" ] || fail "the window did not say where its pulse width list is"
xdotool mousemove --window "$output" $((ox + px)) $((oy + py)) click 1
sleep 1.5
import -window "$output" "$out/list-open.png"
xdotool key --window "$output" Down
sleep 0.3
xdotool key --window "$output" Return
sleep 1

read -r bx by < <(grep '^close-button ' "$log" | tail -1 | sed 's/^close-button \([0-9-]*\),\([0-9-]*\)$/\1 \2/')
[ -n "${bx:-}" ] || fail "no close button found in the title bar"
xdotool mousemove --window "$output" $((ox + bx)) $((oy + by)) click 1
for _ in $(seq 200); do kill -0 $probe_pid 2>/dev/null || break; sleep 0.1; done
kill -0 $probe_pid 2>/dev/null && fail "closing the window did not end the program"
wait $probe_pid
status=$?
[ $status -eq 0 ] && ok "closing the window ended the program" || fail "the program exited with $status"

# The keyboard's ratio 1 : 1, then the pointer's 55 ms (0x37), each with the
# other setting and the device's own bytes as it holds them.
[ "$(grep '^write ' "$log")" = 'write 00 32 01 01 00 5a 18 00 00
write 00 37 01 01 00 5a 18 00 00' ] && ok "the keyboard's and the pointer's picks reached the device, exactly" ||
    fail "the device received other writes: $(grep '^write ' "$log" | tr '\n' ';')"
grep -qx 'scans 3' "$log" && ok "Space and Enter pressed Repeat" || fail "not 3 scans: $(grep '^scans ' "$log")"
# GTK's and GLib's complaints (a GDK call on a window not made yet, say) are
# faults, though the window may still work.
if grep -E 'CRITICAL|WARNING' "$out/probe.err"; then
    fail "the toolkit complained (above; $out/probe.err)"
fi
ok "the toolkit did not complain"
echo "screenshots: $out/window.png $out/list-open.png"
