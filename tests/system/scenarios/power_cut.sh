#!/bin/sh
# In the guest, on a disk of its own (/dev/vda, ext4): a station's record
# across a power cut. Run twice by tests/system/power-cut.sh, on the same disk:
#   power_cut.sh burst BUILD_DIR [SYNCHRONOUS]
#     a burst of units under watch --set --settings F --record DB; once some
#     are written, the power is cut (sysrq o: no sync, nothing unmounted)
#     while others are still being written. The watch's lines and the units'
#     logs go to the results share, i.e. to the host as they are written, so
#     they outlive the cut. SYNCHRONOUS=OFF records without durable commits
#     (the record's test switch), to show this test failing.
#   power_cut.sh after BUILD_DIR BURST_RESULTS
#     booted again: every unit whose outcome line was printed has its row,
#     with the bytes the unit logged; integrity_check passes; then a station
#     restarted with --include-present, the burst's units and five more
#     present, records the units that already hold the settings and writes
#     the others.
#   power_cut.sh figures BUILD_DIR
#     rows the station records per second on this disk (a figure, no test).
set -u
phase=$1 build=$2
cli=$build/zidovizez-cli
device_program=$build/tests/system/virtual_5318
here=$(cd "$(dirname "$0")" && pwd)
check="/usr/bin/python3 $here/power_cut_check.py"
results=/zz-results
disk=/mnt/station
db=$disk/station.db
units=30
status=0
. "$here/lib.sh" # fail, listening

mkdir -p "$disk"
mount -t ext4 /dev/vda "$disk" || { echo "FAILED: the guest's disk does not mount"; exit 1; }
printf '{"pulse_width_ms": 60, "encoder_ratio": 3}\n' >/tmp/settings.json

# plug I REPORT: unit I (serial P5318-I) in the background, its log on the
# results share
plug() {
    "$device_program" --serial "P5318-$1" --report "$2" --log "$results/unit-$1.log" \
        --ready "/tmp/unit-$1.ready" &
    unit_pids="$unit_pids $!"
}
unit_pids=
original_report() { printf '32,02,%02x,%02x,5a,00,81,7e' "$1" "$1"; }
verified() { grep -c '"verified":true' "$1" 2>/dev/null; }

case $phase in
burst)
    if [ "${3:-}" = OFF ]; then
        export ZIDOVIZEZ_TEST_RECORD_SYNCHRONOUS=OFF
        echo "(the record's commits are not made durable: synchronous=OFF)"
    fi
    "$cli" watch --set --settings /tmp/settings.json --record "$db" --station guest-line --json \
        >"$results/watch.jsonl" 2>"$results/watch.err" &
    watch=$!
    listening "$watch" 60 || { cat "$results/watch.err"; exit 1; }
    # A burst of 30 units, one every 0.1 s, in the background; the power goes
    # once a third of them are written, while others are being written and
    # plugged.
    for i in $(seq "$units"); do plug "$i" "$(original_report "$i")"; sleep 0.1; done &
    deadline=$(($(date +%s) + 120))
    until [ "$(verified "$results/watch.jsonl")" -ge $((units / 3)) ]; do
        if [ "$(date +%s)" -ge "$deadline" ] || ! kill -0 "$watch" 2>/dev/null; then
            echo "FAILED: only $(verified "$results/watch.jsonl") units written before the cut"
            cat "$results/watch.err"
            exit 1
        fi
        sleep 0.01
    done
    echo "cutting the power with $(verified "$results/watch.jsonl") units written"
    # Read by the host as the scenario's status: the guest never gets to say it.
    echo 0 >"$results/exit-code"
    echo o >/proc/sysrq-trigger
    sleep 60
    echo "FAILED: the power was not cut"
    exit 1
    ;;
after)
    burst=$3
    echo "== after the power cut: every printed unit in the record"
    $check printed "$db" "$burst" || status=1
    [ $status -eq 0 ] || exit 1

    echo "== a station restarted with --include-present"
    first_new=$($check next-seq "$db")
    # The burst's units again: one that received its write holds the
    # settings now, the others hold what they had; and five plugged in while
    # the station was down.
    present=$((units + 5))
    for i in $(seq "$present"); do
        written=$(sed -n 's/^write 00 //p' "$burst/unit-$i.log" 2>/dev/null | tail -n 1 | tr ' ' ',')
        plug "$i" "${written:-$(original_report "$i")}"
    done
    for i in $(seq "$present"); do
        for _ in $(seq 300); do [ -f "/tmp/unit-$i.ready" ] && break; sleep 0.1; done
    done
    "$cli" watch --set --include-present --settings /tmp/settings.json --record "$db" --station guest-line --json \
        >"$results/restarted.jsonl" 2>"$results/restarted.err" &
    watch=$!
    $check restarted "$db" "$burst" "$results" "$first_new" "$present" || status=1
    kill -INT "$watch"
    wait "$watch" || fail "the restarted watch ended with exit status $?"
    [ $status -eq 0 ] || { cat "$results/restarted.err"; tail -n 5 "$results/restarted.jsonl"; }
    for pid in $unit_pids; do kill "$pid" 2>/dev/null; done
    wait
    ;;
figures)
    # The station's own appends, and SQLite alone with the same settings.
    if [ -x "$build/bench/record_benchmark" ]; then
        RECORD_BENCHMARK_DIR=$disk "$build/bench/record_benchmark" 2>&1 | tail -n 1
    else
        echo "(no $build/bench/record_benchmark: a build without the benchmarks)"
    fi
    $check figures "$db"
    ;;
esac
umount "$disk"
exit $status
