// The station's record: one row per attempt's outcome at a unit, in an SQLite
// file, committed and on disk before anyone is told of that outcome.
//
// No toolkit and no device calls here: the CLI turns its outcomes into rows,
// the line's forwarder reads them back by sequence number. Rows are only ever
// appended; the program never updates or deletes one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace zidovizez::station {

// PRAGMA user_version of a file this program writes.
constexpr int RecordSchemaVersion = 1;

using ReportBytes = std::vector<std::uint8_t>; // the device's 9 bytes

struct UnitRow {
    std::int64_t Seq = 0;        // given by Append
    std::string Time;            // UTC, 2027-01-05T03:42:05.123Z; Append fills it when empty
    std::string Station;
    std::optional<std::string> Operator;
    std::string Path;
    std::optional<int> VendorId, ProductId, Version;
    std::optional<std::string> Manufacturer, Product, Serial;
    std::optional<int> PulseWidthMs, EncoderRatio; // the settings asked for
    std::optional<ReportBytes> BytesBefore, BytesWritten, BytesReadBack;
    bool Verified = false;
    std::string Outcome; // "ok", "already_set", or the CLI's error code name
    int ExitCode = 0;
    std::optional<std::string> Message;
    int Attempt = 1;
    std::string ProgramVersion;
};

// Which rows to read; times compare as the ISO 8601 text they are stored as.
struct RowFilter {
    std::optional<std::string> Serial, Station;
    std::optional<std::string> Since, Until; // inclusive
    std::optional<std::int64_t> AfterSeq;    // seq > AfterSeq
};

// Why a file was refused. A refused file is left exactly as it was.
enum class OpenProblem {
    None,
    CannotOpen,   // missing (readers), no access, not creatable
    NotADatabase, // not SQLite, or SQLite but not a station record
    NewerSchema,  // a user_version this program does not know
    Damaged,      // integrity_check found faults
};

class Record {
public:
    ~Record();
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;

    // A station's record: created with its schema if missing, checked, and
    // migrated from an older version; WAL, synchronous=FULL.
    static std::unique_ptr<Record> OpenForWriting(const std::string &file, OpenProblem &problem, std::string &why);
    // Read-only, for readers beside a station writing: never takes the write lock.
    static std::unique_ptr<Record> OpenForReading(const std::string &file, OpenProblem &problem, std::string &why);

    const std::string &File() const { return file; }

    // Whether a row could be committed now (the write lock can be taken
    // within a few seconds, the file is writable): asked before a unit is
    // written, so that a unit is not written for a record that is known not
    // to take its row. Safe from any thread.
    bool Writable(std::string &why);
    // Appends row (giving it its Seq and, if empty, its Time) and commits it
    // to disk. Safe from any thread; rows go in in the order of the calls.
    bool Append(UnitRow &row, std::string &why);

    // Rows matching filter, in seq order (newest last).
    bool Read(const RowFilter &filter, std::vector<UnitRow> &rows, std::string &why);

private:
    Record(sqlite3 *db, std::string file);
    struct Lock;
    sqlite3 *db;
    std::string file;
    std::unique_ptr<Lock> lock;
};

// Now, UTC, ISO 8601 with milliseconds.
std::string NowUtc();
// The machine's name, the default station; "unknown" if it has none.
std::string HostName();

} // namespace zidovizez::station
