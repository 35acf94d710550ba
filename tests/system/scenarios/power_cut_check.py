"""The power-cut scenario's checks of a station's record (scenarios/power_cut.sh).

  printed DB BURST            every unit whose outcome line the watch printed
                              has its row, with the bytes its log shows it
                              received; integrity_check passes
  next-seq DB                 the sequence number the next row will get
  restarted DB BURST RESULTS FIRST UNITS
                              waits for a row of each unit from FIRST on; a
                              unit the burst wrote is recorded already_set and
                              not written again, the others are written
  figures DB                  rows per second, one durable commit each
"""
import json
import os
import sqlite3
import sys
import time


def log_writes(folder, unit):
    """The bytes of each write unit I's log shows, as lowercase hex."""
    try:
        with open(os.path.join(folder, f"unit-{unit}.log")) as log:
            return ["".join(line.split()[1:]) for line in log if line.startswith("write ")]
    except FileNotFoundError:
        return []


def printed_serials(watch_lines):
    serials = []
    with open(watch_lines) as lines:
        for text in lines:
            try:
                line = json.loads(text)
            except ValueError:
                continue  # a line cut by the power
            device = line.get("device") or {}
            if device.get("verified") is True:
                serials.append(device.get("serial_number"))
    return serials


def rows(db, where="1", arguments=()):
    connection = sqlite3.connect(db, timeout=10)
    connection.row_factory = sqlite3.Row
    try:
        return connection.execute(f"SELECT * FROM units WHERE {where} ORDER BY seq", arguments).fetchall()
    finally:
        connection.close()


def check_printed(db, burst):
    failures = []
    if not os.path.exists(db):
        print(f"FAILED: no record {db} after the power cut")
        return 1
    connection = sqlite3.connect(db)
    integrity = connection.execute("PRAGMA integrity_check").fetchall()
    connection.close()
    if integrity != [("ok",)]:
        failures.append(f"integrity_check: {integrity}")
    try:
        recorded = rows(db)
    except sqlite3.DatabaseError as error:
        failures.append(f"the record cannot be read after the power cut: {error}")
        recorded = []
    serials = printed_serials(os.path.join(burst, "watch.jsonl"))
    for serial in serials:
        unit = int(serial.rsplit("-", 1)[1])
        writes = log_writes(burst, unit)
        mine = [row for row in recorded if row["serial"] == serial and row["outcome"] == "ok" and row["verified"] == 1]
        if not mine:
            failures.append(f"{serial}: printed as written, but no row")
        elif mine[-1]["bytes_written"] is None or mine[-1]["bytes_written"].hex() not in writes:
            failures.append(f"{serial}: row's bytes {mine[-1]['bytes_written']!r}, the unit received {writes}")
    if len(serials) >= 30:
        failures.append("the power was cut after the burst, not during it")
    for failure in failures:
        print(f"FAILED: {failure}")
    received = sum(1 for unit in range(1, 100) if log_writes(burst, unit))
    print(f"{len(serials)} units printed as written before the cut ({received} had received their write), "
          f"{len(recorded)} rows in the record after it")
    return 1 if failures else 0


def check_restarted(db, burst, results, first, units):
    deadline = time.monotonic() + 180
    while True:
        new = rows(db, "seq >= ?", (first,))
        if len({row["serial"] for row in new}) >= units:
            break
        if time.monotonic() > deadline:
            print(f"FAILED: rows of {len({row['serial'] for row in new})} of {units} units after the restart")
            return 1
        time.sleep(0.2)
    time.sleep(1)  # time for a wrong second write
    failures = []
    new = rows(db, "seq >= ?", (first,))
    for unit in range(1, units + 1):
        serial = f"P5318-{unit}"
        outcomes = [row["outcome"] for row in new if row["serial"] == serial]
        written_before = bool(log_writes(burst, unit))
        written_now = log_writes(results, unit)
        if written_before:
            if outcomes != ["already_set"] or written_now:
                failures.append(f"{serial} held the settings: rows {outcomes}, written {written_now}")
        elif outcomes != ["ok"] or len(written_now) != 1:
            failures.append(f"{serial} did not hold them: rows {outcomes}, written {written_now}")
    for failure in failures:
        print(f"FAILED: {failure}")
    held = sum(1 for unit in range(1, units + 1) if log_writes(burst, unit))
    print(f"restarted with {units} units present: {held} recorded as already set, {units - held} written")
    return 1 if failures else 0


def figures(db):
    connection = sqlite3.connect(db, isolation_level=None)
    connection.execute("PRAGMA journal_mode=WAL")
    connection.execute("PRAGMA synchronous=FULL")
    connection.execute("CREATE TABLE IF NOT EXISTS figures(seq INTEGER PRIMARY KEY AUTOINCREMENT, time TEXT, "
                       "serial TEXT, bytes_before BLOB, bytes_written BLOB, bytes_read_back BLOB, message TEXT)")
    count, start = 0, time.monotonic()
    while time.monotonic() - start < 5:
        connection.execute("INSERT INTO figures(time, serial, bytes_before, bytes_written, bytes_read_back, message) "
                           "VALUES (strftime('%Y-%m-%dT%H:%M:%fZ'), ?, ?, ?, ?, 'written and verified')",
                           (f"P5318-{count}", bytes(9), bytes(9), bytes(9)))
        count += 1
    elapsed = time.monotonic() - start
    print(f"{count / elapsed:.0f} rows per second, each its own durable commit (WAL, synchronous=FULL)")
    return 0


command = sys.argv[1]
if command == "printed":
    sys.exit(check_printed(sys.argv[2], sys.argv[3]))
elif command == "next-seq":
    print((rows(sys.argv[2])[-1]["seq"] if rows(sys.argv[2]) else 0) + 1)
elif command == "restarted":
    sys.exit(check_restarted(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), int(sys.argv[6])))
elif command == "figures":
    sys.exit(figures(sys.argv[2]))
