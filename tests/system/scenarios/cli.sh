#!/bin/sh
# In the guest: zidovizez-cli (list, get, set, set --all, watch --set with
# --json) against uhid Model 5318s, also as a user who may not open the nodes,
# and beside a unit that does not answer.
# Checks exit codes, JSON fragments and the bytes the device received.
#   cli.sh BUILD_DIR
set -u
build=$1
cli=$build/zidovizez-cli
device_program=$build/tests/system/virtual_5318
status=0

# plug NAME SERIAL [ARGS...]: a virtual device logging to /tmp/NAME.log
# (later ARGS win, so --report may give it bytes of its own)
plug() {
    name=$1 serial=$2
    shift 2
    "$device_program" --serial "$serial" --report 32,02,a5,5a,ff,00,81,7e \
        --log "/tmp/$name.log" --ready "/tmp/$name.ready" "$@" &
    eval "pid_$name=\$!"
    for _ in $(seq 100); do [ -f "/tmp/$name.ready" ] && return 0; sleep 0.1; done
    echo "FAILED: the virtual device $name did not appear"
    exit 1
}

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

# log_is NAME EXPECTED: the device's log, reads left out, is exactly EXPECTED
log_is() {
    if [ "$(grep -v '^read' "/tmp/$1.log" 2>/dev/null)" != "$2" ]; then
        echo "FAILED: device $1 received:"
        cat "/tmp/$1.log"
        echo "expected:"
        echo "$2"
        status=1
    fi
}

as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }

run 3 "get with no device" "$cli" get --json
has '"command":"get"' '"code":"no_device"'

plug first Z5318-CLI
run 0 "list" "$cli" list --json
has '"serial_number":"Z5318-CLI"' '"product":"Model 5318"' '"vendor_id":"1209"' '"product_id":"5318"' \
    '"version":"0.0"' '"openable":true'
run 0 "get" "$cli" get --json
has '"report":[0,50,2,165,90,255,0,129,126]' '"encoder_ratio_text":"1 : 2"'
run 0 "set both settings" "$cli" set --pulse-width 60 --ratio 3 --json
has '"verified":true' '"written":{"pulse_width_ms":60'
log_is first "write 00 3c 03 a5 5a ff 00 81 7e"
run 0 "get after set" "$cli" get --json
has '"report":[0,60,3,165,90,255,0,129,126]'

echo "== as a user without access to the node"
# Listed, but its strings need an open node.
run 0 "list as nobody" as_nobody "$cli" list --json
has '"vendor_id":"1209"' '"openable":false' '"code":"access_denied"'
run 4 "get as nobody" as_nobody "$cli" get --json
has '"code":"access_denied"'
run 4 "set as nobody" as_nobody "$cli" set --pulse-width 90 --json
has '"code":"access_denied"'
log_is first "write 00 3c 03 a5 5a ff 00 81 7e"

echo "== two devices, faults, unplug"
plug second Z5318-CLI-NOWRITE --refuse-write
run 7 "set with two devices and no choice" "$cli" set --pulse-width 70 --json
has '"code":"ambiguous"'
run 5 "set on a device that refuses writes" "$cli" set --serial Z5318-CLI-NOWRITE --pulse-width 70 --json
has '"code":"device_error"'
log_is second "refused 00 46 02 a5 5a ff 00 81 7e"
log_is first "write 00 3c 03 a5 5a ff 00 81 7e"

kill -USR1 "$pid_first"
wait "$pid_first"
run 3 "get the unplugged device" "$cli" get --serial Z5318-CLI --json
has '"code":"no_device"'
kill "$pid_second"
wait "$pid_second"

echo "== unplugged during set, and after a while"
plug third Z5318-CLI-LEAVING --unplug-after-write
run 5 "set on a device that leaves after the write" "$cli" set --pulse-width 40 --json
has '"code":"device_error"'
log_is third "write 00 28 02 a5 5a ff 00 81 7e
unplugged"
wait "$pid_third"
plug fourth Z5318-CLI-BRIEF --unplug-after-ms 4000
run 0 "get while it is there" "$cli" get --json
has '"serial_number":"Z5318-CLI-BRIEF"'
wait "$pid_fourth"
run 3 "get after it left" "$cli" get --json
has '"code":"no_device"'

echo "== watch --set: three devices plugged one after another, one unplugged"
# lines_with FILE FRAGMENT...: the lines of FILE holding every fragment
lines_with() {
    file=$1
    shift
    found=$(cat "$file")
    for fragment in "$@"; do found=$(printf '%s\n' "$found" | grep -F -- "$fragment"); done
    printf '%s' "$found"
}
# wait_line FILE DESCRIPTION FRAGMENT...: waits up to 20 s for such a line
wait_line() {
    file=$1 what=$2
    shift 2
    for _ in $(seq 200); do
        [ -n "$(lines_with "$file" "$@")" ] && { echo "ok: $what"; return 0; }
        sleep 0.1
    done
    echo "FAILED: $what: no line with $* in:"
    cat "$file"
    status=1
}
watch_out=/tmp/watch.jsonl
plug there Z5318-THERE --report 32,02,00,00,00,00,00,01
"$cli" watch --set --pulse-width 85 --ratio 4 --json >"$watch_out" 2>/tmp/watch.err &
pid_watch=$!
wait_line "$watch_out" "a device there before the watch is shown" '"event":"present"' '"serial_number":"Z5318-THERE"'
plug w1 Z5318-W1 --report 32,02,11,11,11,11,11,11
wait_line "$watch_out" "the first arrival is set and verified" '"event":"plugged"' '"serial_number":"Z5318-W1"' \
    '"read_back":{"pulse_width_ms":85' '"report":[0,85,4,17,17,17,17,17,17]' '"verified":true'
plug noread Z5318-NOREAD --refuse-read --report 32,02,33,33,33,33,33,33
wait_line "$watch_out" "the arrival that refuses reads is reported, not written" '"event":"plugged"' \
    '"serial_number":"Z5318-NOREAD"' '"reason":"io"' '"written":null'
plug w2 Z5318-W2 --report 32,02,22,22,22,22,22,22
wait_line "$watch_out" "the third arrival is set and verified" '"event":"plugged"' '"serial_number":"Z5318-W2"' \
    '"report":[0,85,4,34,34,34,34,34,34]' '"verified":true'
kill -USR1 "$pid_w1"
wait "$pid_w1"
wait_line "$watch_out" "the unplugged device is reported" '"event":"unplugged"' '"serial_number":"Z5318-W1"'
kill -INT "$pid_watch"
wait "$pid_watch"
code=$?
if [ "$code" -ne 0 ]; then
    echo "FAILED: watch ended on SIGINT with exit $code: $(cat /tmp/watch.err)"
    status=1
fi
wait_line "$watch_out" "watch says it stopped" '"event":"stopped"' '"exit_code":0'
# The unit that refuses reads is tried again a few times ("retried" lines).
[ "$(grep -vc '"event":"retried"' "$watch_out")" -eq 6 ] || { echo "FAILED: watch printed other lines than expected:"; cat "$watch_out"; status=1; }
log_is there ""
log_is w1 "write 00 55 04 11 11 11 11 11 11
unplugged"
log_is noread ""
log_is w2 "write 00 55 04 22 22 22 22 22 22"
for name in there noread w2; do eval "kill \$pid_$name; wait \$pid_$name"; done

echo "== set --all: three devices, one the user may not open"
plug a1 Z5318-ALL-1 --report 32,02,a1,a1,a1,a1,a1,a1
plug a2 Z5318-ALL-2 --report 32,02,a2,a2,a2,a2,a2,a2
plug a3 Z5318-ALL-LOCKED --report 32,02,a3,a3,a3,a3,a3,a3
# The rights a udev rule would give, on two of the three nodes.
for name in a1 a2; do chown nobody "$(cat "/tmp/$name.ready")"; done
run 4 "set --all as a user who may open two of three" as_nobody "$cli" set --all --pulse-width 45 --ratio 1 --json
has '"exit_code":4' '"serial_number":"Z5318-ALL-1"' '"serial_number":"Z5318-ALL-2"' '"code":"access_denied"' \
    '"report":[0,45,1,161,161,161,161,161,161]' '"report":[0,45,1,162,162,162,162,162,162]'
log_is a1 "write 00 2d 01 a1 a1 a1 a1 a1 a1"
log_is a2 "write 00 2d 01 a2 a2 a2 a2 a2 a2"
log_is a3 ""
run 0 "set --all as root" "$cli" set --all --ratio 3
has "3 devices: 3 set and verified, 0 failed"
log_is a3 "write 00 32 03 a3 a3 a3 a3 a3 a3"
for name in a1 a2 a3; do eval "kill \$pid_$name; wait \$pid_$name"; done

echo "== watch --set beside a unit that does not answer"
# A unit whose program is stopped answers no request, as a hung unit: its
# read holds the kernel's hidraw lock until uhid gives up (5 s), so a unit
# plugged in meanwhile gets its node only then. That unit is written as soon
# as it has its node; the hung one is tried again after it, once.
ms() { echo $(($(date +%s%N) / 1000000)); }
hung_out=/tmp/hung.jsonl
plug hung Z5318-HUNG --report 32,02,48,48,48,48,48,48
kill -STOP "$pid_hung"
"$cli" watch --set --ratio 3 --json >"$hung_out" 2>/tmp/hung.err &
pid_watch=$!
sleep 1
plugged_at=$(ms)
plug healthy Z5318-HEALTHY --report 32,02,68,68,68,68,68,68
node_at=$(ms)
wait_line "$hung_out" "the unit plugged beside the hung one is written" '"event":"plugged"' \
    '"serial_number":"Z5318-HEALTHY"' '"verified":true'
echo "figure: beside a hung unit, plug to node $((node_at - plugged_at)) ms, node to written $(($(ms) - node_at)) ms"
wait_line "$hung_out" "the hung unit's read fails, to be tried again" '"event":"present"' '"serial_number":"Z5318-HUNG"' \
    '"will_retry":true'
wait_line "$hung_out" "the hung unit is tried once more, and no more" '"event":"retried"' '"serial_number":"Z5318-HUNG"' \
    '"attempt":2' '"will_retry":false'
order=$(grep -o '"event":"[a-z]*","device":{"path":"[^"]*","vendor_id":"1209","product_id":"5318","version":"[^"]*","manufacturer":"[^"]*","product":"[^"]*","serial_number":"[^"]*"' "$hung_out" |
    sed 's/"event":"\([a-z]*\)".*"serial_number":"\([^"]*\)"/\1 \2/' | tr '\n' ',')
[ "$order" = "present Z5318-HUNG,plugged Z5318-HEALTHY,retried Z5318-HUNG," ] ||
    { echo "FAILED: lines in the wrong order: $order"; status=1; }
kill -INT "$pid_watch"
wait "$pid_watch" || { echo "FAILED: watch ended with exit $?"; status=1; }
log_is healthy "write 00 32 03 68 68 68 68 68 68"

echo "== Ctrl-C while the hung unit's read waits"
"$cli" watch --json >"$hung_out" 2>/tmp/hung.err &
pid_watch=$!
sleep 2
stopped_at=$(ms)
kill -INT "$pid_watch"
wait "$pid_watch"
code=$?
echo "figure: SIGINT to exit with a hung unit: $(($(ms) - stopped_at)) ms"
[ "$code" -eq 0 ] || { echo "FAILED: watch ended on SIGINT with exit $code"; status=1; }
wait_line "$hung_out" "the stopped line names the unit whose read had not ended" '"event":"stopped"' \
    '"exit_code":0' '"unfinished":[{"device":' '"stage":"reading"'

echo "== set --all beside a unit that does not answer"
run 5 "set --all beside a hung unit" "$cli" set --all --pulse-width 40 --json
has '"serial_number":"Z5318-HEALTHY"' '"report":[0,40,3,104,104,104,104,104,104]' '"serial_number":"Z5318-HUNG"' \
    '"code":"device_error"'
log_is healthy "write 00 32 03 68 68 68 68 68 68
write 00 28 03 68 68 68 68 68 68"
kill -CONT "$pid_hung"
log_is hung ""
for name in hung healthy; do eval "kill \$pid_$name; wait \$pid_$name"; done
exit $status
