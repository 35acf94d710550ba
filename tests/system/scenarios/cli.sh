#!/bin/sh
# In the guest: zidovizez-cli (list, get, set with --json) against uhid Model
# 5318s, also as a user who may not open the nodes. Checks exit codes, JSON
# fragments and the bytes the device received.
#   cli.sh BUILD_DIR
set -u
build=$1
cli=$build/zidovizez-cli
device_program=$build/tests/system/virtual_5318
status=0

# plug NAME SERIAL [ARGS...]: a virtual device logging to /tmp/NAME.log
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
exit $status
