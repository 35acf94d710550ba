#!/bin/sh
# In the guest: zidovizez-cli station, the station service's command, on
# kernel (uhid) units, as systemd would run it but without systemd (the guest's
# init is not systemd): units plugged in are provisioned; a reload with a
# configuration that does not hold is refused and the old settings stay; one
# that holds is taken, and the units present then get the new settings; a
# SIGKILL and a start again (Restart=on-failure) provision the unit plugged
# meanwhile; SIGTERM ends it with exit 0.
#   station.sh BUILD_DIR
set -u
build=$1
cli=$build/zidovizez-cli
device_program=$build/tests/system/virtual_5318
work=/tmp/station
status=0
rm -rf "$work" && mkdir -p "$work"
conf=$work/station.conf
db=$work/station.db
old='write 00 55 04'   # 85 ms, 1 : 4
new='write 00 3c 03'   # 60 ms, 1 : 3

units=
plug() {
    "$device_program" --serial "$2" --report 32,02,a5,5a,ff,00,81,7e \
        --log "$work/$1.log" --ready "$work/$1.ready" &
    units="$units $!"
    for _ in $(seq 300); do [ -f "$work/$1.ready" ] && return 0; sleep 0.05; done
    echo "FAILED: unit $1 did not appear"
    exit 1
}
. "$(dirname "$0")/lib.sh" # fail
# until_in FILE PATTERN [COUNT]: waits up to 30 s for COUNT lines like PATTERN,
# while the station runs
until_in() {
    for _ in $(seq 600); do
        # Through cat: grep -c names no count for a file not made yet.
        [ "$(cat "$1" 2>/dev/null | grep -cE -- "$2")" -ge "${3:-1}" ] && return 0
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "FAILED: the station ended, waiting for '$2' in $1: $(cat "$work/err")"
            exit 1
        fi
        sleep 0.05
    done
    fail "no ${3:-1} lines like '$2' in $1: $(cat "$1" 2>/dev/null)"
    return 1
}
start() {
    "$cli" station --config "$conf" >>"$work/out" 2>>"$work/err" &
    pid=$!
}

printf 'pulse_width_ms = 85\nencoder_ratio = 4\nrecord = %s\nstation = guest-1\n' "$db" >"$conf"
"$cli" station --check --config "$conf" >"$work/check" 2>&1 || fail "the configuration does not check: $(cat "$work/check")"
start
plug a Z5318-000301
until_in "$work/a.log" "$old"

echo "== a reload with a configuration that does not hold"
cp "$conf" "$work/good.conf"
echo 'encoder_ratio = 9' >>"$conf"
"$cli" station --check --config "$conf" >/dev/null 2>&1 && fail "--check took a configuration that does not hold"
kill -HUP "$pid"
until_in "$work/err" 'reload refused, the configuration it had is kept'
kill -0 "$pid" 2>/dev/null || fail "the station ended on a refused reload"
plug b Z5318-000302
until_in "$work/b.log" "$old"

echo "== a reload that holds: new settings, the present units get them"
printf 'pulse_width_ms = 60\nencoder_ratio = 3\nrecord = %s\nstation = guest-1\n' "$db" >"$conf"
kill -HUP "$pid"
until_in "$work/err" 'configuration reloaded'
until_in "$work/a.log" "$new"
until_in "$work/b.log" "$new"
plug c Z5318-000303
until_in "$work/c.log" "$new"

echo "== killed, started again: the unit plugged meanwhile"
kill -KILL "$pid"
wait "$pid" 2>/dev/null
plug d Z5318-000304
start
until_in "$work/d.log" "$new"
until_in "$work/out" '"already_set":true' 3
kill -TERM "$pid"
wait "$pid"
code=$?
[ "$code" -eq 0 ] || fail "SIGTERM ended the station with exit $code"

for name in a b c d; do
    count=$(grep -cE 'write ' "$work/$name.log")
    expected=1
    [ "$name" = a ] || [ "$name" = b ] && expected=2
    [ "$count" -eq "$expected" ] || fail "unit $name written $count times, not $expected: $(cat "$work/$name.log")"
done
python3 - "$db" <<'PY' || status=1
import sqlite3, sys
rows = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True).execute(
    "SELECT serial, outcome, pulse_width_ms, encoder_ratio FROM units WHERE outcome = 'ok' ORDER BY seq").fetchall()
got = sorted((s[-1], p, r) for s, o, p, r in rows)
want = sorted([("1", 85, 4), ("2", 85, 4), ("1", 60, 3), ("2", 60, 3), ("3", 60, 3), ("4", 60, 3)])
if got != want:
    print("FAILED: rows written %r, expected %r" % (got, want))
    sys.exit(1)
print("ok: every unit's row, with the settings of its time")
PY
for unit in $units; do kill "$unit" 2>/dev/null; done
for unit in $units; do wait "$unit" 2>/dev/null; done
[ $status -eq 0 ] && echo "station: plugged, refused and taken reloads, killed and started again: ok"
exit $status
