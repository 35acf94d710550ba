#!/bin/sh
# In the guest: Model 5318s on a USB bus (usb_5318 on the kernel's USB/IP
# host controller, bound by usbhid), beside uhid units. The service layer's
# expectations and the window's tests on USB units; zidovizez-cli: strings and
# bcdDevice from the USB descriptors, get, set, watch --set; a STALL fails as
# a refused uhid request does; a unit that never answers holds no healthy
# uhid unit back; a unit whose read is held holds back a USB unit plugged
# beside it only until the kernel gives up, and answers once released; a unit
# pulled mid-transfer is an error.
#   usb.sh SOURCE_DIR BUILD_DIR KERNEL_CACHE
set -u
source=$1 build=$2 cache=$3
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
cli=$build/zidovizez-cli
usb_program=$build/tests/system/usb_5318
uhid_program=$build/tests/system/virtual_5318
status=0

modprobe -d "$cache/kernel" -S "$(cat "$cache/kernel-version")" vhci-hcd ||
    { echo "FAILED: vhci-hcd could not be loaded"; exit 1; }

# plug PROGRAM NAME [ARGS...]: a unit logging to /tmp/NAME.log, $pid_NAME set
plug() {
    program=$1 name=$2
    shift 2
    "$program" --report 32,02,a5,5a,ff,00,81,7e --log "/tmp/$name.log" --ready "/tmp/$name.ready" "$@" &
    eval "pid_$name=\$!"
    for _ in $(seq 200); do [ -f "/tmp/$name.ready" ] && return 0; sleep 0.1; done
    echo "FAILED: the unit $name did not appear"
    exit 1
}
usb() { plug "$usb_program" "$@"; }
uhid() { plug "$uhid_program" "$@"; }
unplug() { for name in "$@"; do eval "kill \$pid_$name; wait \$pid_$name"; done; }

# run EXPECTED_EXIT DESCRIPTION COMMAND...: runs it, keeps its output in $out
run() {
    expected=$1 what=$2
    shift 2
    out=$("$@" 2>/tmp/stderr)
    code=$?
    if [ "$code" -ne "$expected" ]; then
        echo "FAILED: $what: exit $code, expected $expected"
        echo "  stdout: $out"
        echo "  stderr: $(cat /tmp/stderr)"
        status=1
    else
        echo "ok: $what (exit $code)"
    fi
}

# has FRAGMENT...: each fragment appears in the last output
has() {
    for fragment in "$@"; do
        case "$out" in
        *"$fragment"*) ;;
        *)
            echo "FAILED: missing $fragment in: $out"
            status=1
            ;;
        esac
    done
}

# log_is NAME EXPECTED: the unit's log, reads left out, is exactly EXPECTED
log_is() {
    if [ "$(grep -v '^read' "/tmp/$1.log" 2>/dev/null)" != "$2" ]; then
        echo "FAILED: unit $1 received:"
        cat "/tmp/$1.log"
        echo "expected:"
        echo "$2"
        status=1
    fi
}

# wait_line FILE DESCRIPTION FRAGMENT...: waits up to 30 s for a line of FILE
# holding every fragment
wait_line() {
    file=$1 what=$2
    shift 2
    for _ in $(seq 300); do
        found=$(cat "$file")
        for fragment in "$@"; do found=$(printf '%s\n' "$found" | grep -F -- "$fragment"); done
        [ -n "$found" ] && { echo "ok: $what"; return 0; }
        sleep 0.1
    done
    echo "FAILED: $what: no line with $* in:"
    cat "$file"
    status=1
}
ms() { echo $(($(date +%s%N) / 1000000)); }

echo "== the service layer's expectations on USB units"
"$build/tests/system/contract_kernel_tests" --gtest_color=no --gtest_brief=1 --gtest_filter='*/usb' || status=1

if [ -x "$build/tests/system/frame_on_kernel_tests" ]; then
    echo "== the window on USB units"
    ZIDOVIZEZ_TEST_BUS=usb "$source/scripts/headless" "$build/tests/system/frame_on_kernel_tests" --gtest_color=no --gtest_brief=1 \
        --gtest_filter='FrameOnKernel.*:-*Qemu*:*FollowsTheDevice*' || status=1
fi

echo "== a USB unit: its strings and version from its descriptors, get, set"
# UTF-16 on the wire, one character outside the BMP (a surrogate pair); no
# serial number string at all.
usb first --manufacturer 'Zidovizez Gerätebau' --name 'Modèle 5318 🎛' --version 0123
run 0 "list" "$cli" list --json
has '"manufacturer":"Zidovizez Gerätebau"' '"product":"Modèle 5318 🎛"' '"serial_number":""' \
    '"vendor_id":"1209"' '"product_id":"5318"' '"version":"1.23"' '"openable":true'
run 0 "get" "$cli" get --json
has '"report":[0,50,2,165,90,255,0,129,126]'
run 0 "set both settings" "$cli" set --pulse-width 60 --ratio 3 --json
has '"verified":true' '"read_back":{"pulse_width_ms":60'
log_is first "write 00 3c 03 a5 5a ff 00 81 7e"
unplug first

echo "== a STALL fails as a refused uhid request does"
# The same exit status and error code; the reason says more where the
# kernel can tell (a STALL is EPIPE, a uhid refusal only EIO).
# stall_like DESCRIPTION REASON: get on the one unit plugged
stall_like() {
    run 5 "get, $1" "$cli" get --json
    has '"code":"device_error"' "\"reason\":\"$2\"" '"settings":null'
}
usb stall_read --read stall
stall_like "a USB unit that stalls the read" device_refused
unplug stall_read
uhid refusing_read --refuse-read
stall_like "a uhid unit that refuses the read" io
unplug refusing_read
for unit in "usb:stall_write:device_refused" "uhid:refusing_write:io"; do
    kind=${unit%%:*} name=${unit#*:}
    name=${name%:*}
    if [ "$kind" = usb ]; then usb "$name" --write stall; else uhid "$name" --refuse-write; fi
    run 5 "set, $kind unit refusing the write" "$cli" set --pulse-width 70 --json
    has '"code":"device_error"' "\"reason\":\"${unit##*:}\""
    log_is "$name" "refused 00 46 02 a5 5a ff 00 81 7e"
    unplug "$name"
done

echo "== pulled out mid-transfer"
for stage in read write; do
    usb "pulled_$stage" --"$stage" disconnect
    run 5 "set, the cable pulled during the $stage" "$cli" set --pulse-width 75 --json
    has '"code":"device_error"'
    eval "wait \$pid_pulled_$stage"
    grep -q "^disconnected during $stage" "/tmp/pulled_$stage.log" ||
        { echo "FAILED: the unit was not pulled during the $stage:"; cat "/tmp/pulled_$stage.log"; status=1; }
done
run 3 "get once it is gone" "$cli" get --json
has '"code":"no_device"'

echo "== watch --set: a USB unit plugged in, a uhid unit beside it, the USB unit unplugged"
watch_out=/tmp/watch.jsonl
"$cli" watch --set --pulse-width 85 --ratio 4 --json >"$watch_out" 2>/tmp/watch.err &
pid_watch=$!
sleep 1
usb w_usb --report 32,02,11,11,11,11,11,11
wait_line "$watch_out" "the USB unit is set and verified" '"event":"plugged"' '"version":"1.23"' \
    '"report":[0,85,4,17,17,17,17,17,17]' '"verified":true'
uhid w_uhid --serial Z5318-W-UHID --report 32,02,22,22,22,22,22,22
wait_line "$watch_out" "the uhid unit beside it too" '"event":"plugged"' '"serial_number":"Z5318-W-UHID"' \
    '"report":[0,85,4,34,34,34,34,34,34]' '"verified":true'
kill -USR1 "$pid_w_usb"
wait "$pid_w_usb"
wait_line "$watch_out" "the unplugged USB unit is reported" '"event":"unplugged"' '"version":"1.23"'
kill -INT "$pid_watch"
wait "$pid_watch" || { echo "FAILED: watch ended with exit $?"; status=1; }
log_is w_usb "write 00 55 04 11 11 11 11 11 11
unplugged"
unplug w_uhid

echo "== watch --set beside a USB unit that never answers"
# usbhid gives up after 5 s and cancels the request; until then hidraw's lock
# is held, so the uhid unit plugged meanwhile gets its node only then.
hung_out=/tmp/hung.jsonl
usb hung --read hang
"$cli" watch --set --ratio 3 --json >"$hung_out" 2>/tmp/hung.err &
pid_watch=$!
sleep 1
plugged_at=$(ms)
uhid healthy --serial Z5318-HEALTHY --report 32,02,68,68,68,68,68,68
node_at=$(ms)
wait_line "$hung_out" "the uhid unit plugged beside the hung one is written" '"event":"plugged"' \
    '"serial_number":"Z5318-HEALTHY"' '"verified":true'
echo "figure: beside a hung USB unit, plug to node $((node_at - plugged_at)) ms, node to written $(($(ms) - node_at)) ms"
wait_line "$hung_out" "the hung unit's read fails, to be tried again" '"event":"present"' '"version":"1.23"' \
    '"reason":"io"' '"will_retry":true'
grep -q '^cancelled read after' /tmp/hung.log ||
    { echo "FAILED: the kernel did not cancel the held read:"; cat /tmp/hung.log; status=1; }
echo "figure: the kernel cancelled the held reads after: $(sed -n 's/^cancelled read after \([0-9]*\) ms/\1/p' /tmp/hung.log | tr '\n' ' ')ms"
kill -INT "$pid_watch"
wait "$pid_watch" || { echo "FAILED: watch ended with exit $?"; status=1; }
log_is healthy "write 00 32 03 68 68 68 68 68 68"

echo "== Ctrl-C while the hung USB unit's read waits"
"$cli" watch --json >"$hung_out" 2>/tmp/hung.err &
pid_watch=$!
sleep 2
stopped_at=$(ms)
kill -INT "$pid_watch"
wait_line "$hung_out" "the stopped line names the unit whose read had not ended" '"event":"stopped"' \
    '"exit_code":0' '"unfinished":[{"device":' '"stage":"reading"'
said_at=$(ms)
wait "$pid_watch"
code=$?
# The stopped line comes at once; the process ends only when the kernel lets
# go of the thread in usbhid's wait, which no signal cuts short.
echo "figure: with a hung USB unit, SIGINT to the stopped line $((said_at - stopped_at)) ms, to exit $(($(ms) - stopped_at)) ms"
[ "$code" -eq 0 ] || { echo "FAILED: watch ended on SIGINT with exit $code"; status=1; }
unplug hung healthy
! grep -q '^write' /tmp/hung.log || { echo "FAILED: the hung unit was written:"; cat /tmp/hung.log; status=1; }

echo "== watch --set: a USB unit plugged in while another's read is held"
# The held read keeps hidraw's lock, so the unit plugged meanwhile gets its
# node only once usbhid gives up on it; that unit is written as soon as it has
# its node, before the held one is tried again. Released, the held unit
# answers its next try and is written then.
held_out=/tmp/held.jsonl
"$cli" watch --set --ratio 3 --json >"$held_out" 2>/tmp/held.err &
pid_watch=$!
sleep 1
: >/tmp/held.hold
usb held --serial Z5318-USB-HELD --read hold --hold /tmp/held.hold --report 32,02,47,47,47,47,47,47
for _ in $(seq 300); do grep -q '^held read' /tmp/held.log && break; sleep 0.1; done
grep -q '^held read' /tmp/held.log || { echo "FAILED: the watch did not ask the held unit"; status=1; }
usb beside --serial Z5318-USB-BESIDE --report 32,02,b5,b5,b5,b5,b5,b5
# Its node exists, so the held read has ended: released now, the held unit
# answers its next try, which comes 2 s after its failure at the soonest (and
# were it held already, the release answers it).
rm /tmp/held.hold
wait_line "$held_out" "the USB unit plugged beside the held one is written" '"event":"plugged"' \
    '"serial_number":"Z5318-USB-BESIDE"' '"verified":true'
wait_line "$held_out" "the held unit, released, is written when tried again" '"event":"retried"' \
    '"serial_number":"Z5318-USB-HELD"' '"verified":true'
order=$(grep -o '"event":"[a-z]*","device":{[^{]*"serial_number":"[^"]*"' "$held_out" |
    sed 's/"event":"\([a-z]*\)".*"serial_number":"\([^"]*\)"/\1 \2/' | tr '\n' ',')
[ "$order" = "plugged Z5318-USB-HELD,plugged Z5318-USB-BESIDE,retried Z5318-USB-HELD," ] ||
    { echo "FAILED: lines in the wrong order: $order"; cat "$held_out"; status=1; }
kill -INT "$pid_watch"
wait "$pid_watch" || { echo "FAILED: watch ended with exit $?"; status=1; }
log_is beside "write 00 32 03 b5 b5 b5 b5 b5 b5"
grep -q '^cancelled read after' /tmp/held.log && grep -qx 'write 00 32 03 47 47 47 47 47 47' /tmp/held.log ||
    { echo "FAILED: the held unit's read was not cancelled, or it was not written after its release:"; cat /tmp/held.log; status=1; }
unplug held beside
exit $status
