#!/bin/sh
# In the guest: the figures of watch --set beside slow and many units,
# repeated, with their medians. Not a test: it fails only when a unit is not
# written at all. Run by hand (ctest -L figures), on a machine doing nothing
# else, since the guest runs under emulation.
#   figures.sh BUILD_DIR [REPEATS]
set -u
build=$1 repeats=${2:-5}
cli=$build/zidovizez-cli
device_program=$build/tests/system/virtual_5318
work=/tmp/figures
status=0
ms() { echo $(($(date +%s%N) / 1000000)); }
# median: of the numbers on standard input, one a line (the lower of the two
# middle ones for an even count)
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
count() { grep -cE -- "$2" "$1" 2>/dev/null; }
# plug NAME SERIAL [ARGS...]: a unit in the background; plug_wait NAME waits
# for its node
plug() {
    name=$1 serial=$2
    shift 2
    "$device_program" --serial "$serial" --report 32,02,a5,5a,ff,00,81,7e \
        --log "$work/$name.log" --ready "$work/$name.ready" "$@" &
    eval "pid_$name=\$!"
    units="$units $!"
}
units=
plug_wait() {
    for _ in $(seq 300); do [ -f "$work/$1.ready" ] && return 0; sleep 0.02; done
    echo "FAILED: unit $1 did not appear"
    exit 1
}
# until_count N SECONDS FILE PATTERN: polls every 20 ms; prints the time it
# was reached, or fails
until_count() {
    deadline=$(($(date +%s) + $2))
    until [ "$(count "$3" "$4")" -ge "$1" ]; do
        if [ "$(date +%s)" -ge "$deadline" ]; then
            echo "FAILED: $(count "$3" "$4") of $1 lines like $4 in $3" >&2
            status=1
            return 1
        fi
        sleep 0.02
    done
    ms
}
# (the units' PIDs are kept: a subshell such as $(jobs -p) knows no jobs)
unplug_all() {
    for pid in $units; do kill -CONT "$pid" 2>/dev/null; kill "$pid" 2>/dev/null; done
    for pid in $units; do wait "$pid"; done
    units=
}

echo "== a healthy unit plugged beside a hung one ($repeats times)"
rm -rf "$work" && mkdir -p "$work"
for i in $(seq "$repeats"); do
    plug hung Z5318-HUNG
    plug_wait hung
    kill -STOP "$pid_hung"
    out=$work/hung-$i.jsonl
    "$cli" watch --set --ratio 3 --json >"$out" 2>"$work/hung.err" &
    pid_watch=$!
    sleep 1
    plugged_at=$(ms)
    plug healthy "Z5318-HEALTHY-$i"
    plug_wait healthy
    node_at=$(ms)
    written_at=$(until_count 1 30 "$out" '"serial_number":"Z5318-HEALTHY-'"$i"'".*"verified":true') || break
    echo "$((written_at - plugged_at)) $((written_at - node_at))" >>"$work/beside"
    # Ctrl-C while the hung unit's next read (its one retry) may be waiting
    stopped_at=$(ms)
    kill -INT "$pid_watch"
    wait "$pid_watch"
    echo "$(($(ms) - stopped_at))" >>"$work/sigint"
    unplug_all
    rm -f "$work"/*.ready
done
if [ -s "$work/beside" ]; then
    echo "figure: plug to written beside a hung unit, median $(cut -d' ' -f1 "$work/beside" | median) ms; node to written, median $(cut -d' ' -f2 "$work/beside" | median) ms ($(wc -l <"$work/beside") runs: $(cut -d' ' -f1 "$work/beside" | tr '\n' ' '))"
    echo "figure: SIGINT to exit while a unit may hang, median $(median <"$work/sigint") ms ($(tr '\n' ' ' <"$work/sigint"))"
fi

echo "== Ctrl-C while a hung unit's read waits ($repeats times)"
for i in $(seq "$repeats"); do
    plug hung Z5318-HUNG
    plug_wait hung
    kill -STOP "$pid_hung"
    out=$work/stop-$i.jsonl
    "$cli" watch --json >"$out" 2>"$work/stop.err" &
    pid_watch=$!
    sleep 2
    stopped_at=$(ms)
    kill -INT "$pid_watch"
    wait "$pid_watch"
    code=$?
    echo "$(($(ms) - stopped_at))" >>"$work/held-sigint"
    [ "$code" -eq 0 ] || { echo "FAILED: watch ended on SIGINT with exit $code"; status=1; }
    grep -q '"stage":"reading"' "$out" || echo "note: run $i: the read was no longer waiting at SIGINT"
    unplug_all
    rm -f "$work"/*.ready
done
echo "figure: SIGINT to exit with a hung unit's read waiting, median $(median <"$work/held-sigint") ms ($(tr '\n' ' ' <"$work/held-sigint"))"

echo "== 48 units plugged at once ($repeats times)"
for i in $(seq "$repeats"); do
    out=$work/burst-$i.jsonl
    "$cli" watch --set --ratio 4 --json >"$out" 2>"$work/burst.err" &
    pid_watch=$!
    sleep 1
    first_at=$(ms)
    for u in $(seq 48); do plug "u$u" "Z5318-U$i-$u"; done
    last_at=$(ms)
    written_at=$(until_count 48 120 "$out" '"verified":true') || break
    echo "$((written_at - last_at)) $((last_at - first_at))" >>"$work/burst"
    [ "$(count "$out" '"verified":true')" -eq 48 ] || { echo "FAILED: more than 48 writes"; status=1; }
    kill -INT "$pid_watch"
    wait "$pid_watch"
    unplug_all
    rm -f "$work"/*.ready
done
if [ -s "$work/burst" ]; then
    echo "figure: 48 units plugged in $(cut -d' ' -f2 "$work/burst" | median) ms (median), all written $(cut -d' ' -f1 "$work/burst" | median) ms after the last plug (median of $(wc -l <"$work/burst"): $(cut -d' ' -f1 "$work/burst" | tr '\n' ' '))"
fi
exit $status
