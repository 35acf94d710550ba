#!/bin/sh
# In the guest: scans racing a stream of unplugs, then a busy line.
# First, four streams of 150 uhid units each, plugged and unplugged one after
# another, while list and get run again and again and a watch scans on every
# event: no scan may crash (a process ended by a signal), and the watch ends
# on SIGINT with "stopped" last. Then, RUNS times (default 1), watch --set as
# an ordinary user beside a burst of 48 units plugged over about 4 s, then 100
# plug/unplug cycles of one unit whose access comes late (what a udev rule
# does, here a chown a moment after the node appears): every unit written
# once, the watch alive to the end and stopped by SIGINT with exit 0.
# A build with AddressSanitizer and UndefinedBehaviorSanitizer (the sanitizer
# stage's) runs it too: a finding aborts the program, which shows as a signal.
#   busy_line.sh BUILD_DIR [RUNS]
set -u
build=$1 runs=${2:-1}
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1
cli=$build/zidovizez-cli
device_program=$build/tests/system/virtual_5318
work=/tmp/busy
status=0
. "$(dirname "$0")/lib.sh" # fail, count, wait_count, listening
# checked CODE WHAT: a status above 128 is a process ended by a signal
checked() { [ "$1" -lt 128 ] || fail "$2 was killed by signal $(($1 - 128))"; }
# stop_watch PID FILE ERRFILE: SIGINT; exit 0 within 20 s and "stopped" last.
# A watch that died before (a crash) shows here as its status, with what it
# printed on stderr (a sanitizer's report).
stop_watch() {
    failed_before=$status
    kill -INT "$1" 2>/dev/null || fail "the watch was gone before SIGINT"
    deadline=$(($(date +%s) + 20))
    while kill -0 "$1" 2>/dev/null; do
        if [ "$(date +%s)" -ge "$deadline" ]; then
            fail "the watch did not end on SIGINT"
            kill -KILL "$1"
            break
        fi
        sleep 0.2
    done
    wait "$1"
    code=$?
    checked "$code" "the watch"
    [ "$code" -eq 0 ] || fail "the watch ended with exit status $code"
    tail -n 1 "$2" | grep -q '^{"command":"watch","event":"stopped","exit_code":0' || fail "the watch did not say it stopped"
    [ $status -eq "$failed_before" ] || head -c 20000 "$3"
}

rm -rf "$work"
mkdir -p "$work"
began=$(date +%s)
echo "== scans racing 600 units plugged and unplugged"
"$cli" watch --json >"$work/race.jsonl" 2>"$work/race.err" &
watch=$!
listening "$watch"
churners=
for stream in 1 2 3 4; do
    "$device_program" --serial "Z5318-CHURN$stream" --churn 150 &
    churners="$churners $!"
done
scans=0
while :; do
    alive=0
    for pid in $churners; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ "$alive" -eq 1 ] || break
    "$cli" list --json >/dev/null 2>&1
    checked $? "list"
    "$cli" get --json >/dev/null 2>&1
    checked $? "get"
    scans=$((scans + 2))
done
for pid in $churners; do wait "$pid" || fail "a stream of units stopped (status $?)"; done
stop_watch "$watch" "$work/race.jsonl" "$work/race.err"
echo "$scans lists and gets and a watch's $(count "$work/race.jsonl" '"event":"(plugged|unplugged)"') lines beside 600 units"
[ $status -eq 0 ] && echo "ok: no scan crashed ($(($(date +%s) - began)) s)"

# What a udev rule granting access does, a moment late (one process a turn:
# under emulation each costs).
grant() {
    while :; do
        find /dev -maxdepth 1 -name 'hidraw*' ! -user nobody -exec chown nobody {} + 2>/dev/null
        sleep 0.1
    done
}
grant &
granter=$!
clean=0
for run in $(seq "$runs"); do
    before=$status
    began=$(date +%s)
    rm -rf "$work"
    mkdir -p "$work"
    out=$work/line.jsonl
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$cli" watch --set --pulse-width 65 --ratio 3 --json \
        >"$out" 2>"$work/line.err" &
    watch=$!
    listening "$watch"
    units=
    for u in $(seq 48); do
        "$device_program" --serial "Z5318-R$run-U$u" --log "$work/u$u.log" &
        units="$units $!"
        sleep 0.08
    done
    wait_count 48 240 "$out" '"verified":true' || fail "run $run: not every unit of the burst was written"
    "$device_program" --serial "Z5318-R$run-SOAK" --log "$work/soak.log" --cycles 100 ||
        fail "run $run: the cycles stopped: $(tail -n 2 "$work/soak.log")"
    stop_watch "$watch" "$out" "$work/line.err"
    for u in $(seq 48); do
        [ "$(cat "$work/u$u.log" 2>/dev/null | grep -c '^write 00 41 03')" -eq 1 ] ||
            fail "run $run: unit $u was not written exactly once"
    done
    [ "$(count "$out" '"serial_number":"Z5318-R'"$run"'-SOAK".*"verified":true')" -eq 100 ] ||
        fail "run $run: not 100 verified writes of the cycling unit"
    for pid in $units; do kill "$pid"; done
    for pid in $units; do wait "$pid"; done
    if [ $status -eq "$before" ]; then
        clean=$((clean + 1))
        echo "ok: run $run: 48 units and 100 cycles, every write verified, the watch stopped cleanly ($(($(date +%s) - began)) s)"
    else
        tail -n 5 "$out" "$work/line.err"
    fi
done
kill "$granter"
echo "busy line: $clean of $runs runs clean"
exit $status
