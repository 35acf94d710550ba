#!/bin/sh
# In the guest: the window and watch --set following devices on the kernel's
# own events (no udev daemon), then again with udevd running as on a desktop:
# the window shows a device plugged in and forgets one unplugged without any
# input; a unit whose access comes late is written once (reported failed
# first when the access comes after udev's rules ran, never before); a
# burst of 12 units is written unit by unit, each exactly once; and
# (without udevd) 200 plug/unplug cycles under one watch, with the watch's
# descriptors and memory checked and the time from node to verified write.
#   events.sh SOURCE_DIR BUILD_DIR
set -u
source=$1 build=$2
if [ "${IN_HEADLESS:-}" != 1 ]; then
    IN_HEADLESS=1 exec "$source/scripts/headless" /bin/sh "$0" "$@"
fi
cli=$build/zidovizez-cli
device_program=$build/tests/system/virtual_5318
frame_tests=$build/tests/system/frame_on_kernel_tests
work=/tmp/events
status=0
. "$(dirname "$0")/lib.sh" # fail, count, wait_count, listening

# plug NAME SERIAL [ARGS...]: a virtual unit in the background, logging to
# $work/NAME.log, its node named in $work/NAME.ready once it is there.
plug() {
    name=$1 serial=$2
    shift 2
    "$device_program" --serial "$serial" --log "$work/$name.log" --ready "$work/$name.ready" "$@" &
    units="$units $!"
}
units=
# ready NAME...: waits up to 30 s for each unit's node
ready() {
    deadline=$(($(date +%s) + 30))
    for name in "$@"; do
        until [ -f "$work/$name.ready" ] || [ "$(date +%s)" -ge "$deadline" ]; do sleep 0.1; done
        [ -f "$work/$name.ready" ] || fail "unit $name did not appear"
    done
}
# stop_watch PID FILE: Ctrl-C, as an operator would; the watch must end with
# exit 0 and a "stopped" line within 20 s
stop_watch() {
    kill -INT "$1"
    deadline=$(($(date +%s) + 20))
    while kill -0 "$1" 2>/dev/null; do
        if [ "$(date +%s)" -ge "$deadline" ]; then
            fail "the watch did not end on SIGINT ($(grep -E '^State' "/proc/$1/status"), in $(cat "/proc/$1/wchan"))"
            kill -KILL "$1"
            break
        fi
        sleep 0.2
    done
    wait "$1" || fail "the watch ended with exit status $?"
    [ "$(tail -n 1 "$2")" = '{"command":"watch","event":"stopped","exit_code":0}' ] || fail "the watch did not say it stopped"
}
unplug_all() {
    for pid in $units; do kill "$pid" 2>/dev/null; done
    wait
    units=
}
# written_once NAME BYTES: exactly one write, these bytes
written_once() {
    got=$(grep '^write' "$work/$1.log" 2>/dev/null)
    [ "$got" = "write $2" ] || fail "unit $1 received '$got', expected exactly 'write $2'"
}

round() { # round LABEL: the tests that run with and without udevd
    label=$1
    rm -rf "$work"
    mkdir -p "$work"

    echo "== $label: the window follows the device"
    "$frame_tests" --gtest_color=no --gtest_filter='FrameOnKernel.FollowsTheDeviceWithoutAnyInput' || status=1

    echo "== $label: watch --set as an ordinary user, one unit's access held back"
    # setpriv execs the watch, so $! is the watch itself
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$cli" watch --set --pulse-width 85 --json \
        >"$work/held.jsonl" 2>"$work/held.err" &
    watch=$!
    listening "$watch"
    plug slow Z5318-SLOW --report 32,02,51,51,51,51,51,51
    plug fast Z5318-FAST --report 32,02,f1,f1,f1,f1,f1,f1
    ready slow fast
    if [ "$label" = "without udevd" ]; then
        # What a udev rule would do: access for one unit now, the other's
        # 1.5 s later.
        chown nobody "$(cat "$work/fast.ready")"
        (sleep 1.5 && chown nobody "$(cat "$work/slow.ready")") &
    fi
    wait_count 1 30 "$work/held.jsonl" '"serial_number":"Z5318-SLOW".*"verified":true' ||
        fail "the held-back unit was not written"
    wait_count 1 10 "$work/held.jsonl" '"serial_number":"Z5318-FAST".*"verified":true' ||
        fail "the other unit was not written"
    sleep 1 # time for a wrong second write
    # udev's: the node is not tried before its rules ran, however long they
    # take; access that comes later than them: tried, failed, tried again.
    denied=$(count "$work/held.jsonl" '"serial_number":"Z5318-SLOW".*"code":"access_denied"')
    if [ "$label" = "without udevd" ]; then
        [ "$denied" -ge 1 ] || fail "the held-back unit was never reported failed"
    else
        [ "$denied" -eq 0 ] || fail "the held-back unit was tried before udev's rules for it ran"
    fi
    written_once slow "00 55 02 51 51 51 51 51 51"
    written_once fast "00 55 02 f1 f1 f1 f1 f1 f1"
    stop_watch "$watch" "$work/held.jsonl"
    if [ $status -eq 0 ]; then
        echo "ok: the held-back unit written once ($denied refusals before)"
    else
        ls -l /dev/hidraw*
        cat "$work/held.jsonl" "$work/held.err"
    fi
    unplug_all

    echo "== $label: 12 units within a fraction of a second"
    "$cli" watch --set --ratio 4 --json >"$work/burst.jsonl" 2>"$work/burst.err" &
    watch=$!
    listening "$watch"
    for i in 1 2 3 4 5 6 7 8 9; do plug "b$i" "Z5318-B0$i" --report "32,02,0$i,0$i,0$i,0$i,0$i,0$i"; done
    plug blank1 "" --report 32,02,a1,a1,a1,a1,a1,a1
    plug blank2 "" --report 32,02,a2,a2,a2,a2,a2,a2
    plug composite Z5318-TWO --collections 2 --report 32,02,c2,c2,c2,c2,c2,c2
    wait_count 12 60 "$work/burst.jsonl" '"verified":true' || fail "not every unit of the burst was written"
    sleep 1
    for i in 1 2 3 4 5 6 7 8 9; do written_once "b$i" "00 32 04 0$i 0$i 0$i 0$i 0$i 0$i"; done
    written_once blank1 "00 32 04 a1 a1 a1 a1 a1 a1"
    written_once blank2 "00 32 04 a2 a2 a2 a2 a2 a2"
    written_once composite "00 32 04 c2 c2 c2 c2 c2 c2"
    [ "$(count "$work/burst.jsonl" '"verified":true')" -eq 12 ] || fail "more than 12 verified writes"
    [ "$(count "$work/burst.jsonl" '"event":"error"')" -eq 0 ] || fail "a scan failed"
    stop_watch "$watch" "$work/burst.jsonl"
    [ $status -eq 0 ] && echo "ok: 12 units, each written exactly once" || cat "$work/burst.jsonl" "$work/burst.err"
    unplug_all
}

round "without udevd"

echo "== without udevd: 200 plug/unplug cycles under one watch --set"
rm -rf "$work"
mkdir -p "$work"
"$cli" watch --set --pulse-width 40 --json >"$work/cycles.jsonl" 2>"$work/cycles.err" &
watch=$!
listening "$watch"
start=$(date +%s)
"$device_program" --serial Z5318-CYCLE --log "$work/cycles.log" --cycles 200 --observe "$watch" ||
    fail "the cycles stopped: $(tail -n 3 "$work/cycles.log")"
wait_count 200 20 "$work/cycles.jsonl" '"event":"unplugged"' || fail "not every unplug was reported"
echo "200 cycles in $(($(date +%s) - start)) s"
stop_watch "$watch" "$work/cycles.jsonl"
plugged=$(count "$work/cycles.jsonl" '"event":"plugged"')
unplugged=$(count "$work/cycles.jsonl" '"event":"unplugged"')
verified=$(count "$work/cycles.jsonl" '"event":"plugged".*"read_back":.*"report":\[0,40,2,1,0,90,24,0,0\].*"verified":true')
echo "plugged $plugged, unplugged $unplugged, verified writes $verified"
if [ "$plugged" -ne 200 ] || [ "$unplugged" -ne 200 ] || [ "$verified" -ne 200 ]; then
    fail "expected 200 of each; the first lines:"
    head -n 4 "$work/cycles.jsonl"
fi
[ "$(count "$work/cycles.jsonl" '"event":"retried"')" -eq 0 ] || fail "a unit needed a retry"
# observed CYCLE FDS RSS_KIB, after the 10th and the 200th
set -- $(grep '^observed 10 ' "$work/cycles.log") $(grep '^observed 200 ' "$work/cycles.log")
if [ $# -eq 8 ]; then
    echo "watch after cycle 10: $3 descriptors, $4 KiB resident; after cycle 200: $7 descriptors, $8 KiB"
    [ "$3" -eq "$7" ] || fail "the watch's open descriptors changed"
    [ $(($8 - $4)) -le 64 ] || fail "the watch's resident memory grew by $(($8 - $4)) KiB"
else
    fail "the watch was not observed"
fi
# From the node's appearance to the read that verified the write.
grep '^cycle ' "$work/cycles.log" | awk '{ print $4 - $3 }' | sort -n >"$work/latency"
median=$(sed -n 100p "$work/latency")
p99=$(sed -n 198p "$work/latency")
echo "figure: node to verified write by watch --set: median $median ms, 99th percentile $p99 ms (200 arrivals)"

echo "== starting udevd, with a rule that holds one unit's access back"
mkdir -p /etc/udev/rules.d
cat >/run/zz-hold-back.sh <<'EOF'
#!/bin/sh
grep -q '^HID_UNIQ=Z5318-SLOW$' "/sys$1/device/uevent" && sleep 1.5
exit 0
EOF
chmod 755 /run/zz-hold-back.sh
echo 'ACTION!="remove", SUBSYSTEM=="hidraw", KERNELS=="*:1209:5318.*", PROGRAM="/run/zz-hold-back.sh %p", OWNER="'"$(id -u nobody)"'"' \
    >/etc/udev/rules.d/70-zz-events-test.rules
udevd=/lib/systemd/systemd-udevd
[ -x "$udevd" ] || udevd=/usr/lib/systemd/systemd-udevd
if ! [ -x "$udevd" ]; then
    fail "no systemd-udevd (package udev)"
    exit $status
fi
"$udevd" --daemon --resolve-names=never 2>"$work/udevd.err"
for _ in $(seq 100); do [ -e /run/udev/control ] && break; sleep 0.1; done
[ -e /run/udev/control ] || { fail "udevd did not start: $(cat "$work/udevd.err")"; exit $status; }
udevadm settle --timeout=30
round "with udevd"
udevadm control --exit 2>/dev/null
exit $status
