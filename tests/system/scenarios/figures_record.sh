#!/bin/sh
# In the guest: what the station's record costs. 200 arrivals under one
# watch --set, without and with --record, in turns: node to the verified
# write, and node to the line that tells of it (with --record printed only
# once the row is on disk); then the rows the record commits per second on
# the guest's disk. Not a test (run by hand: ctest -L figures, on a machine
# doing nothing else); it fails only when a unit is not written.
#   figures_record.sh BUILD_DIR [REPEATS]
set -u
build=$1 repeats=${2:-3}
cli=$build/zidovizez-cli
device_program=$build/tests/system/virtual_5318
work=/tmp/figures-record
status=0
rm -rf "$work" && mkdir -p "$work"
# listening PID: the watch waits in poll on its event socket (its first scan done)
listening() {
    for _ in $(seq 300); do
        ls -l "/proc/$1/fd" 2>/dev/null | grep -q socket &&
            case "$(cat "/proc/$1/wchan" 2>/dev/null)" in *poll*) return 0 ;; esac
        sleep 0.1
    done
    echo "FAILED: the watch is not listening"
    status=1
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for i in $(seq "$repeats"); do
    for mode in plain record; do
        out=$work/$mode-$i.jsonl
        if [ "$mode" = record ]; then
            set -- --record "$work/station-$i.db"
        else
            set --
        fi
        "$cli" watch --set --pulse-width 40 --json "$@" >"$out" 2>"$work/$mode.err" &
        pid_watch=$!
        listening "$pid_watch"
        "$device_program" --serial "Z5318-$mode-$i" --log "$work/$mode-$i.log" --cycles 200 --await-output "$out" ||
            { echo "FAILED: $mode run $i: $(tail -n 2 "$work/$mode-$i.log")"; status=1; }
        kill -INT "$pid_watch"
        wait "$pid_watch"
        grep '^cycle ' "$work/$mode-$i.log" | awk '{ print $4 - $3 }' | median >>"$work/$mode.verified"
        grep '^cycle ' "$work/$mode-$i.log" | awk '{ print $5 - $3 }' | median >>"$work/$mode.printed"
    done
    [ "$(sqlite3 -readonly "$work/station-$i.db" 'SELECT count(*) FROM units')" -eq 200 ] ||
        { echo "FAILED: run $i recorded not 200 rows"; status=1; }
done
for mode in plain record; do
    [ "$mode" = record ] && what="watch --set --record" || what="watch --set"
    echo "figure: $what: node to verified write, medians $(tr '\n' ' ' <"$work/$mode.verified")ms;" \
        "node to its line, medians $(tr '\n' ' ' <"$work/$mode.printed")ms (200 arrivals a run)"
done
echo "figure: rows committed per second on the guest's disk (/tmp, the guest's RAM overlay):"
RECORD_BENCHMARK_DIR=$work "$build/bench/record_benchmark" 2>&1 | tail -n 1
exit $status
