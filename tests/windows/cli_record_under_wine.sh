#!/usr/bin/env bash
# zidovizez-cli.exe keeping a station's record under Wine, on Windows paths in
# a folder named in another language: settings from a file, a row written and
# read back by records (JSON and CSV, read by Python), a bad settings file and
# a file that is not a record refused with nothing written, and a record
# whose write lock another process holds refused (exit 9, the unit left
# unwritten) while a reader still reads it.
#   WINEPREFIX=... cli_record_under_wine.sh WINE_RUN TEST_BUILD.exe HOLD_RECORD_LOCK.exe
set -uo pipefail
wine_run=$1 cli=$2 holder=$3
export LC_ALL=C.UTF-8
# Wine's own errors (a DLL or an import it cannot give) stay on stderr, which a
# failed check shows: a program Wine could not run would otherwise fail mute.
export WINEDEBUG=${WINEDEBUG:--all,err+all}
python=/usr/bin/python3
scratch=$(mktemp -d)
trap 'touch "$folder/release"; wait; rm -rf "$scratch"' EXIT
folder="$scratch/Línea 日本"
mkdir -p "$folder"
windows() { printf 'Z:%s' "${1//\//\\}"; } # the Windows name of a path of this machine
db=$(windows "$folder/station é.db")
settings=$(windows "$folder/unité.json")
failed=0
fail() { echo "FAILED: $*"; failed=1; }
run() { # EXPECTED_STATUS ARGUMENT...: its standard output in $out, both in $all
    local expected=$1 status=0
    shift
    out=$("$wine_run" "$cli" "$@" 2>"$scratch/err") || status=$?
    all="$out$(cat "$scratch/err")"
    [ "$status" = "$expected" ] || fail "$* ended with $status, not $expected: $all"
}
# json PYTHON_EXPRESSION: true when it holds of the document in $out (as d)
json() { "$python" -c "import json, sys; d = json.load(sys.stdin); sys.exit(0 if ($1) else 1)" <<<"$out"; }

printf '{"pulse_width_ms": 60, "encoder_ratio": 3}\n' >"$folder/unité.json"
run 0 set --serial 'Zé-1' --settings "$settings" --record "$db" --station 'Línea 1' --operator 'Zoë' --json
json 'd["devices"][0]["written"]["report"] == [0, 60, 3, 1, 0, 90, 24, 0, 0]' || fail "set --settings did not write 60 ms, 1 : 3: $out"

run 0 records "$db" --json
json 'len(d["rows"]) == 1 and all(d["rows"][0][k] == v for k, v in {
        "serial_number": "Zé-1", "manufacturer": "Zidovizez Électronique", "station": "Línea 1", "operator": "Zoë",
        "outcome": "ok", "verified": True, "pulse_width_ms": 60, "encoder_ratio": 3,
        "bytes_before": [0, 50, 2, 1, 0, 90, 24, 0, 0], "bytes_written": [0, 60, 3, 1, 0, 90, 24, 0, 0],
        "bytes_read_back": [0, 60, 3, 1, 0, 90, 24, 0, 0]}.items())' || fail "records --json: $out"
run 0 records "$db" --csv --serial 'Zé-1'
"$python" -c '
import csv, sys
rows = list(csv.DictReader(sys.stdin))
sys.exit(0 if len(rows) == 1 and rows[0]["serial"] == "Zé-1" and rows[0]["manufacturer"] == "Zidovizez Électronique"
         and rows[0]["station"] == "Línea 1" and rows[0]["outcome"] == "ok" else 1)' <<<"$out" || fail "records --csv: $out"

# Refused before anything is opened: no record made, no unit written.
printf '{"pulse_width_ms": 60,\n "encoder_ratio": }\n' >"$folder/unité.json"
run 2 set --serial 'Zé-1' --settings "$settings" --record "$(windows "$folder/other.db")"
grep -q 'line 2' <<<"$all" || fail "a settings file that is not JSON: no line named: $all"
[ ! -e "$folder/other.db" ] || fail "a refused settings file still made a record"
printf 'serial,bytes\nZé-1,00\n' >"$folder/notes.csv"
cp "$folder/notes.csv" "$scratch/notes.csv"
printf '{"encoder_ratio": 3}\n' >"$folder/unité.json"
run 2 set --serial 'Zé-1' --settings "$settings" --record "$(windows "$folder/notes.csv")"
cmp -s "$folder/notes.csv" "$scratch/notes.csv" || fail "a file that is not a record was changed"

# Another process holds the record's write lock (as a second station would).
"$wine_run" "$holder" "$db" "$(windows "$folder/held")" "$(windows "$folder/release")" &
for _ in $(seq 300); do [ -f "$folder/held" ] && break; sleep 0.1; done
[ -f "$folder/held" ] || fail "the lock holder did not take the lock"
run 9 set --serial 'Zé-1' --settings "$settings" --record "$db" --json
json 'd["error"]["code"] == "record_failed" and d["devices"][0]["written"] is None' \
    || fail "a locked record: not refused with the unit left unwritten: $out"
grep -qF 'station é.db' <<<"$all" || fail "a locked record: the file is not named: $all"
run 0 records "$db" --json
json 'len(d["rows"]) == 1' || fail "a reader beside the held lock: $out"
touch "$folder/release"
wait
run 0 set --serial 'Zé-1' --settings "$settings" --record "$db"
run 0 records "$db" --json
json '[r["seq"] for r in d["rows"]] == [1, 2]' || fail "after the lock was let go: $out"

[ "$failed" = 0 ] && echo "PASSED: the station's record under Wine"
exit "$failed"
