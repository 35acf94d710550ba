#!/bin/sh
# In the guest: a station's record on kernel (uhid) units. A burst under
# watch --set --settings F --record DB killed with SIGKILL mid-burst: every
# outcome line it printed has its row with the bytes the unit logged, and the
# file passes integrity_check; then watch --set --include-present provisions
# the units plugged meanwhile and writes none twice. Last, records --csv of
# device strings read back by Python's csv module.
#   record.sh BUILD_DIR
set -u
build=$1
cli=$build/zidovizez-cli
device_program=$build/tests/system/virtual_5318
work=/tmp/record
status=0
rm -rf "$work" && mkdir -p "$work"
db=$work/station.db
settings=$work/line.json
echo '{"pulse_width_ms": 85, "encoder_ratio": 4}' >"$settings"
wanted='write 00 55 04 a5 5a ff 00 81 7e'

units=
# plug NAME SERIAL [ARGS...]: a unit in the background, logging to $work/NAME.log
plug() {
    name=$1 serial=$2
    shift 2
    "$device_program" --serial "$serial" --report 32,02,a5,5a,ff,00,81,7e \
        --log "$work/$name.log" --ready "$work/$name.ready" "$@" &
    units="$units $!"
}
plug_wait() {
    for _ in $(seq 300); do [ -f "$work/$1.ready" ] && return 0; sleep 0.05; done
    echo "FAILED: unit $1 did not appear"
    exit 1
}
# until_lines N FILE PATTERN [SECONDS]
until_lines() {
    for _ in $(seq $((${4:-60} * 20))); do
        [ "$(grep -cE -- "$3" "$2" 2>/dev/null)" -ge "$1" ] && return 0
        sleep 0.05
    done
    echo "FAILED: fewer than $1 lines like $3 in $2:"
    cat "$2"
    status=1
    return 1
}
. "$(dirname "$0")/lib.sh" # fail

# check.py NAMES...: each printed outcome line has its row, with the bytes
# the unit logged; rows and unit logs agree; the file is sound.
cat >"$work/check.py" <<'PY'
import json, sqlite3, sys
db, work, out = sys.argv[1], sys.argv[2], sys.argv[3]
names = sys.argv[4:]
failed = False
def fail(text):
    global failed
    failed = True
    print("FAILED: " + text)
con = sqlite3.connect("file:" + db + "?mode=ro", uri=True)
verdict = con.execute("PRAGMA integrity_check").fetchone()[0]
if verdict != "ok":
    fail("integrity_check: " + verdict)
rows = con.execute("SELECT serial, outcome, bytes_before, bytes_written, bytes_read_back, verified FROM units ORDER BY seq").fetchall()
by_serial = {}
for serial, outcome, before, written, read_back, verified in rows:
    by_serial.setdefault(serial, []).append((outcome, before, written, read_back, verified))
printed = 0
for line in open(out, encoding="utf-8", errors="replace"):
    try:
        event = json.loads(line)
    except ValueError:
        continue  # cut by the kill: never whole on the screen
    device = event.get("device") or {}
    # Lines of units the watch wrote or would have: a present unit it only shows has no row.
    if "written" not in device or device.get("error"):
        continue
    printed += 1
    serial = device["serial_number"]
    kept = by_serial.get(serial, [])
    written = (device.get("written") or {}).get("report")
    match = [r for r in kept if (r[2] is None and written is None) or (r[2] is not None and list(r[2]) == written)]
    if not match:
        fail("printed but not recorded: " + line.strip())
print("printed outcome lines: %d, rows: %d" % (printed, len(rows)))
for name in names:
    try:
        log = [l.strip() for l in open(work + "/" + name + ".log") if l.startswith("write")]
    except FileNotFoundError:
        log = []  # the unit was never written to
    serial = open(work + "/" + name + ".serial").read().strip()
    written = [r for r in by_serial.get(serial, []) if r[2] is not None]
    for r in written:
        shown = "write " + " ".join("%02x" % b for b in r[2])
        if shown not in log:
            fail("%s: row with bytes %s the unit never received (%s)" % (serial, shown, log))
sys.exit(1 if failed else 0)
PY

echo "== a burst of units under watch --set --record, killed with SIGKILL mid-burst"
plug u0 Z5318-R0
echo Z5318-R0 >"$work/u0.serial"
plug_wait u0
"$cli" watch --set --settings "$settings" --record "$db" --station guest-1 --json >"$work/watch.jsonl" 2>"$work/watch.err" &
pid_watch=$!
# The burst starts once the watch has made its first scan: a unit there
# before it is shown, not written.
until_lines 1 "$work/watch.jsonl" '"event":"present"'
names=u0
for u in $(seq 24); do
    plug "u$u" "Z5318-R$u"
    echo "Z5318-R$u" >"$work/u$u.serial"
    names="$names u$u"
done
until_lines 3 "$work/watch.jsonl" '"verified":true'
kill -KILL "$pid_watch"
wait "$pid_watch" 2>/dev/null
for u in $(seq 24); do plug_wait "u$u"; done
written=$(grep -c '"verified":true' "$work/watch.jsonl")
echo "killed after $written verified lines"
[ "$written" -lt 24 ] || echo "note: every unit was written before the kill"
# shellcheck disable=SC2086
python3 "$work/check.py" "$db" "$work" "$work/watch.jsonl" $names || status=1

echo "== units plugged while the station was down; it comes back with --include-present"
for u in 25 26 27; do
    plug "u$u" "Z5318-R$u"
    echo "Z5318-R$u" >"$work/u$u.serial"
    names="$names u$u"
done
for u in 25 26 27; do plug_wait "u$u"; done
"$cli" watch --set --include-present --settings "$settings" --record "$db" --station guest-1 --json \
    >"$work/again.jsonl" 2>"$work/again.err" &
pid_watch=$!
until_lines 28 "$work/again.jsonl" '"event":"present".*"verified":true' 60
kill -INT "$pid_watch"
wait "$pid_watch" || fail "the watch ended with exit $?: $(cat "$work/again.err")"
# shellcheck disable=SC2086
python3 "$work/check.py" "$db" "$work" "$work/again.jsonl" $names || status=1
for name in $names; do
    log=$(grep '^write' "$work/$name.log")
    [ "$log" = "$wanted" ] || fail "$name received $(echo "$log" | wc -l) writes, not one: $log"
    serial=$(cat "$work/$name.serial")
    recorded=$(sqlite3 -readonly "$db" "SELECT count(*) FROM units WHERE serial = '$serial' AND outcome IN ('ok', 'already_set')")
    [ "$recorded" -ge 1 ] || fail "$serial has no row that says it holds the settings"
done
already=$(sqlite3 -readonly "$db" "SELECT count(*) FROM units WHERE outcome = 'already_set'")
echo "rows: $(sqlite3 -readonly "$db" 'SELECT count(*) FROM units'), of which already_set: $already"
[ "$(sqlite3 -readonly "$db" 'PRAGMA integrity_check')" = ok ] || fail "integrity_check after the restart"

for pid in $units; do kill "$pid" 2>/dev/null; done
for pid in $units; do wait "$pid" 2>/dev/null; done
units=

echo "== a record that cannot take rows: read-only, then locked by another writer"
mkdir -p "$work/ro"
mount -t tmpfs -o size=4m tmpfs "$work/ro"
plug held Z5318-HELD
plug_wait held
"$cli" set --ratio 1 --record "$work/ro/station.db" >/dev/null 2>&1 || fail "set on a writable record"
mount -o remount,ro "$work/ro"
"$cli" set --ratio 3 --record "$work/ro/station.db" >/dev/null 2>"$work/ro.err"
code=$?
[ "$code" -eq 9 ] || fail "set on a read-only record: exit $code, not 9: $(cat "$work/ro.err")"
[ "$(grep -c '^write' "$work/held.log")" -eq 1 ] || fail "a unit was written for a read-only record: $(cat "$work/held.log")"
umount "$work/ro"
# Another writer holds the record's write lock for 6 s: the unit plugged
# meanwhile waits unwritten, and is written once the lock is let go.
locked=$work/locked.db
"$cli" set --ratio 1 --record "$locked" >/dev/null 2>&1 || fail "set on a new record"
"$cli" watch --set --ratio 2 --record "$locked" --json >"$work/locked.jsonl" 2>"$work/locked.err" &
pid_watch=$!
until_lines 1 "$work/locked.jsonl" '"event":"present"'
(echo 'BEGIN IMMEDIATE;'; sleep 6; echo 'ROLLBACK;') | sqlite3 "$locked" &
pid_lock=$!
sleep 0.5
plug late Z5318-LATE
until_lines 1 "$work/locked.jsonl" '"code":"record_failed"' 20
grep -q '^write' "$work/late.log" 2>/dev/null && fail "the unit was written while the record was locked: $(cat "$work/late.log")"
wait "$pid_lock"
until_lines 1 "$work/locked.jsonl" '"serial_number":"Z5318-LATE".*"verified":true' 20
kill -INT "$pid_watch"
wait "$pid_watch" || fail "the watch ended with exit $?"
[ "$(sqlite3 -readonly "$locked" "SELECT count(*) FROM units WHERE serial = 'Z5318-LATE' AND outcome = 'ok'")" -eq 1 ] ||
    fail "the unit that waited has no row"
[ "$(grep -c '^write' "$work/late.log")" -eq 1 ] || fail "the unit that waited was written $(grep -c '^write' "$work/late.log") times"
for pid in $units; do kill "$pid" 2>/dev/null; done
for pid in $units; do wait "$pid" 2>/dev/null; done
units=

echo "== records --csv of device strings, read back by Python's csv module"
product='Model, "5318" é日本'
serial='=1+2,"q"é'
station='@station, "A"
second line'
"$device_program" --name "$product" --serial "$serial" --ready "$work/strange.ready" &
units=$!
plug_wait strange
"$cli" set --ratio 3 --record "$work/strings.db" --station "$station" --operator=-op >/dev/null 2>"$work/set.err" ||
    fail "set: $(cat "$work/set.err")"
"$cli" records "$work/strings.db" --csv >"$work/records.csv" || fail "records --csv"
PRODUCT=$product SERIAL=$serial STATION=$station python3 - "$work/records.csv" <<'PY' || status=1
import csv, os, sys
rows = list(csv.DictReader(open(sys.argv[1], newline="", encoding="utf-8")))
def unguarded(text):
    return text[1:] if text[:2] in ("'=", "'+", "'-", "'@") else text
expected = {"product": os.environ["PRODUCT"], "serial": os.environ["SERIAL"], "station": os.environ["STATION"], "operator": "-op"}
failed = len(rows) != 1
for column, value in expected.items():
    got = rows[0][column] if rows else None
    if got is None or unguarded(got) != value or got[:1] in "=+-@":
        print("FAILED: %s read back as %r, expected %r (guarded)" % (column, got, value))
        failed = True
if not failed:
    print("ok: records --csv: strings read back whole, none runs as a formula")
sys.exit(1 if failed else 0)
PY
kill "$units"
wait "$units" 2>/dev/null
exit $status
