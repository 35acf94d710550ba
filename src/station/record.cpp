// Over SQLite's own API only: its VFS does the file locking and the flushes
// to disk on each platform.
#include "record.h"

#include "record_schema.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace zidovizez::station {

namespace {

// How long a station waits for another writer (a second station on the same
// file, a checkpoint) before it calls the record locked.
constexpr int BusyTimeoutMs = 3000;

// The handle is null when SQLite could not even allocate it, and then there is no connection to
// ask.
std::string ErrorText(sqlite3 *db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

// One statement, finalized whatever happens.
class Statement {
public:
    // A failed prepare leaves the object false; callers test it before binding, and read the
    // reason from the connection.
    Statement(sqlite3 *db, const std::string &sql) : db(db)
    {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            statement = nullptr;
    }
    ~Statement() { sqlite3_finalize(statement); }
    // A copy would finalize the same statement twice.
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    explicit operator bool() const { return statement != nullptr; }
    sqlite3_stmt *get() const { return statement; }

    // The overloads turn an unset optional into SQL NULL, while an empty string stays an empty
    // string. SQLITE_TRANSIENT makes SQLite take its own copy, needed because Append passes
    // temporaries that are gone before the statement runs. Indexes count from 1 here, but from 0
    // in the column readers below.
    void Bind(int index, const std::optional<std::string> &text)
    {
        if (text)
            sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(statement, index);
    }
    void Bind(int index, const std::optional<int> &value)
    {
        if (value)
            sqlite3_bind_int(statement, index, *value);
        else
            sqlite3_bind_null(statement, index);
    }
    void Bind(int index, const std::optional<ReportBytes> &bytes)
    {
        if (bytes)
            sqlite3_bind_blob(statement, index, bytes->data(), static_cast<int>(bytes->size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(statement, index);
    }

    std::optional<std::string> Text(int column) const
    {
        // NULL is told apart first, so that it does not come back as an empty string; the length
        // is asked after the text, as SQLite requires for a converted value.
        if (sqlite3_column_type(statement, column) == SQLITE_NULL)
            return std::nullopt;
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
        return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
    }
    std::optional<int> Int(int column) const
    {
        if (sqlite3_column_type(statement, column) == SQLITE_NULL)
            return std::nullopt;
        return sqlite3_column_int(statement, column);
    }
    // A blob of no bytes comes back as an empty value, not as nullopt, which is kept for NULL.
    std::optional<ReportBytes> Blob(int column) const
    {
        if (sqlite3_column_type(statement, column) == SQLITE_NULL)
            return std::nullopt;
        const auto *bytes = static_cast<const std::uint8_t *>(sqlite3_column_blob(statement, column));
        return ReportBytes(bytes, bytes + sqlite3_column_bytes(statement, column));
    }

private:
    sqlite3 *db;
    sqlite3_stmt *statement = nullptr;
};

// why is written on failure alone. SQLite allocates the message, hence sqlite3_free, which also
// takes null.
bool Exec(sqlite3 *db, const char *sql, std::string &why)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    why = message ? message : ErrorText(db);
    sqlite3_free(message);
    return false;
}

// The first column of the first row of sql, as text; nullopt and why on failure.
std::optional<std::string> Single(sqlite3 *db, const char *sql, int &code, std::string &why)
{
    Statement statement(db, sql);
    // A statement that did not compile has nothing to step, so the code is taken from the
    // connection. Examine relies on it to tell a foreign file from a damaged one.
    code = statement ? sqlite3_step(statement.get()) : sqlite3_errcode(db);
    if (code == SQLITE_ROW) {
        code = SQLITE_OK;
        return statement.Text(0).value_or("");
    }
    // No row at all is a success with an empty string, as is a NULL in the first column; only
    // nullopt means failure.
    if (code == SQLITE_DONE) {
        code = SQLITE_OK;
        return std::string();
    }
    why = ErrorText(db);
    return std::nullopt;
}

// sqlite3_close refuses while statements are open, so each Statement must be gone before its
// connection is.
struct Closer {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
using Connection = std::unique_ptr<sqlite3, Closer>;

// What the file is, before anything is written to it: a station record of
// which version, or the reason it is refused.
bool Examine(sqlite3 *db, const std::string &file, bool reading, int &version, OpenProblem &problem,
             std::string &why)
{
    int code = SQLITE_OK;
    std::string detail;
    // SQLite reads the file at the first query, not when opening it, so this is where a file of
    // another kind shows itself. The count also tells a brand-new file ("0") from somebody else's
    // database.
    const auto tables = Single(db, "SELECT count(*) FROM sqlite_master", code, detail);
    if (!tables) {
        problem = code == SQLITE_NOTADB ? OpenProblem::NotADatabase
                  : code == SQLITE_CORRUPT ? OpenProblem::Damaged
                                           : OpenProblem::CannotOpen;
        why = file + ": " +
              (problem == OpenProblem::NotADatabase ? "not an SQLite database"
               : problem == OpenProblem::Damaged    ? "the database is damaged (" + detail + ")"
                                                    : "cannot be read (" + detail + ")");
        return false;
    }
    // user_version is 0 in a database that never set it, so 0 stands for "not a record yet".
    version = std::stoi(Single(db, "PRAGMA user_version", code, detail).value_or("0"));
    if (version > RecordSchemaVersion) {
        problem = OpenProblem::NewerSchema;
        why = file + ": a station record of schema version " + std::to_string(version) +
              ", newer than this program knows (" + std::to_string(RecordSchemaVersion) + "); use a newer " +
              "version of the program";
        return false;
    }
    // Version 0 passes in one case: an empty database opened for writing, whose tables
    // OpenForWriting then creates. With tables in it, it belongs to something else; for a reader,
    // even an empty one is refused.
    if (version == 0 && (*tables != "0" || reading)) {
        problem = OpenProblem::NotADatabase;
        why = file + ": " + (*tables != "0" ? "an SQLite database, but not a station record" : "an empty database, not a station record");
        return false;
    }
    if (version > 0) {
        const auto verdict = Single(db, "PRAGMA integrity_check", code, detail);
        if (!verdict || *verdict != "ok") {
            problem = OpenProblem::Damaged;
            why = file + ": the database is damaged (integrity_check: " + (verdict ? *verdict : detail) +
                  "); keep it for examination and start a new record";
            return false;
        }
    }
    return true;
}

// Opens the file with these flags and examines it (Examine): null, with the
// problem told, when it will not do.
Connection OpenAndExamine(const std::string &file, int flags, bool reading, int &version, OpenProblem &problem,
                          std::string &why)
{
    problem = OpenProblem::None;
    sqlite3 *raw = nullptr;
    const int opened = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    // Ownership is taken before the result is checked, because a failed open can still leave a
    // handle to close. raw stays valid for the error text until the function returns.
    Connection db(raw);
    if (opened != SQLITE_OK) {
        problem = OpenProblem::CannotOpen;
        why = file + ": cannot be opened (" + ErrorText(raw) + ")";
        return nullptr;
    }
    // Set before Examine, so that its queries too wait for another writer instead of failing at
    // once.
    sqlite3_busy_timeout(db.get(), BusyTimeoutMs);
    if (!Examine(db.get(), file, reading, version, problem, why))
        return nullptr;
    return db;
}

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(long long days, int &year, unsigned &month, unsigned &day)
{
    // Moves day 0 to 1 March of year 0. With years that begin in March the leap day comes last and
    // does not shift the other months.
    days += 719468;
    // An era is 400 years, 146097 days. Division truncates towards zero, so negative counts are
    // first moved down: -1 gives era -1, not 0.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days before dividing by 365. Day 1460, the leap day closing the first
    // four years, gives (1460 - 1) / 365 = 3 and so stays in year 3 instead of opening year 4.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // March to July have 153 days, a pattern of 31 and 30 that repeats from August, so this
    // division finds the month, with 0 for March.
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    // January and February belong to the next calendar year. Traced for 1970-01-01: days 719468,
    // era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306, monthIndex 10, so day 1, month 1 and
    // year 369 + 1600 + 1 = 1970.
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2));
}

// Read takes the values by position, so this order and the order of its assignments must change
// together.
constexpr char Columns[] = "seq, time, station, operator, path, vendor_id, product_id, version, manufacturer, product, "
                           "serial, pulse_width_ms, encoder_ratio, bytes_before, bytes_written, bytes_read_back, "
                           "verified, outcome, exit_code, message, attempt, program_version";

} // namespace

// Held for the whole of Writable, Append and Read. It keeps an error text or a new seq with the
// call that caused it, and lets Writable replace the connection while no other method is using it.
struct Record::Lock {
    std::mutex Mutex;
};

// Takes over the handle: callers release it from their Connection, and the destructor closes it.
Record::Record(sqlite3 *db, std::string file) : db(db), file(std::move(file)), lock(std::make_unique<Lock>()) {}

Record::~Record() { sqlite3_close(db); }

// Examines the file before changing anything in it, then sets the journal mode, then creates or
// migrates the tables. A null result comes with problem and why filled in.
std::unique_ptr<Record> Record::OpenForWriting(const std::string &file, OpenProblem &problem, std::string &why)
{
    int version = 0;
    Connection db = OpenAndExamine(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, false, version, problem, why);
    if (!db)
        return nullptr;
    // A file that can only be read is the station's record still: it is
    // refused unit by unit (Writable), as one that fills up later would be.
    if (sqlite3_db_readonly(db.get(), "main") == 1 && version == RecordSchemaVersion)
        return std::unique_ptr<Record>(new Record(db.release(), file));

    std::string detail;
    int code = SQLITE_OK;
    const auto mode = Single(db.get(), "PRAGMA journal_mode=WAL", code, detail);
    // OFF only for the power-cut test (tests/system/power-cut.sh), to see it
    // fail when commits are not made durable.
    const char *test_synchronous = std::getenv("ZIDOVIZEZ_TEST_RECORD_SYNCHRONOUS");
    // Nothing but the exact value OFF turns the flushing off. The setting belongs to the
    // connection, not to the file, so it is made at each opening.
    const bool durable = !test_synchronous || std::string(test_synchronous) != "OFF";
    if (!mode || *mode != "wal" || !Exec(db.get(), durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF", detail)) {
        problem = OpenProblem::CannotOpen;
        why = file + ": cannot be set up for writing (" + (mode ? "journal mode " + *mode : detail) + ")";
        return nullptr;
    }
    if (version < RecordSchemaVersion) {
        // All steps and the new version number share one transaction, so a failure midway leaves
        // the file at its old version with its old tables.
        bool done = Exec(db.get(), "BEGIN IMMEDIATE", detail);
        // Migrations[n] leads from version n to n + 1: a new file starts at step 0, a file of
        // version 1 at step 1.
        for (int step = version; done && step < RecordSchemaVersion; ++step)
            done = Exec(db.get(), Migrations[step], detail);
        const std::string setVersion = "PRAGMA user_version=" + std::to_string(RecordSchemaVersion);
        done = done && Exec(db.get(), setVersion.c_str(), detail) && Exec(db.get(), "COMMIT", detail);
        if (!done) {
            std::string ignored;
            // The rollback reports into its own string, so that detail still holds the error that
            // stopped the migration.
            Exec(db.get(), "ROLLBACK", ignored);
            problem = OpenProblem::CannotOpen;
            why = file + ": cannot " + (version == 0 ? "create the record's tables" : "migrate the record from version " + std::to_string(version)) + " (" + detail + ")";
            return nullptr;
        }
    }
    return std::unique_ptr<Record>(new Record(db.release(), file));
}

std::unique_ptr<Record> Record::OpenForReading(const std::string &file, OpenProblem &problem, std::string &why)
{
    int version = 0;
    Connection db = OpenAndExamine(file, SQLITE_OPEN_READONLY, true, version, problem, why);
    if (!db)
        return nullptr;
    // A read-only connection cannot migrate the file, and Read names all the columns of the
    // current schema, so an older record is turned away here.
    if (version < RecordSchemaVersion) {
        problem = OpenProblem::NewerSchema;
        why = file + ": a station record of the older schema version " + std::to_string(version) +
              "; a station opening it migrates it";
        return nullptr;
    }
    return std::unique_ptr<Record>(new Record(db.release(), file));
}

// Tells before a unit is worked on whether a row could be stored now. It tries for the write lock
// and gives it back, writing nothing; when another writer holds the lock this can take up to
// BusyTimeoutMs.
bool Record::Writable(std::string &why)
{
    std::lock_guard<std::mutex> hold(lock->Mutex);
    if (sqlite3_db_readonly(db, "main") == 1) {
        // SQLite opened it read-only and stays so: the file (or its file
        // system) may have become writable since.
        OpenProblem problem = OpenProblem::None;
        std::string detail;
        // The new Record has a mutex of its own, so opening it while this one is held does not
        // deadlock.
        std::unique_ptr<Record> again = OpenForWriting(file, problem, detail);
        if (!again || sqlite3_db_readonly(again->db, "main") == 1) {
            why = "the record " + file + " cannot be written: the file is read-only" +
                  (again || detail.empty() ? std::string() : " (" + detail + ")");
            return false;
        }
        // again now owns the old read-only connection and closes it when it goes out of scope.
        std::swap(db, again->db);
    }
    std::string detail;
    if (!Exec(db, "BEGIN IMMEDIATE", detail)) {
        why = "the record " + file + " cannot be written: " + detail;
        return false;
    }
    // Without this the transaction would stay open, and the next Append would join it instead of
    // committing by itself.
    Exec(db, "ROLLBACK", detail);
    return true;
}

// Fills in the caller's row: Time if it was empty, and Seq once the row is stored. After a failure
// Time stays set, so a second try with the same row keeps the first moment.
bool Record::Append(UnitRow &row, std::string &why)
{
    std::lock_guard<std::mutex> hold(lock->Mutex);
    if (row.Time.empty())
        row.Time = NowUtc();
    Statement insert(db, "INSERT INTO units (time, station, operator, path, vendor_id, product_id, version, "
                         "manufacturer, product, serial, pulse_width_ms, encoder_ratio, bytes_before, bytes_written, "
                         "bytes_read_back, verified, outcome, exit_code, message, attempt, program_version) VALUES "
                         "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!insert) {
        why = "the record " + file + " cannot be written: " + ErrorText(db);
        return false;
    }
    // Counts up to 21, one for each column named in the INSERT, in the same order; seq is left out
    // because SQLite assigns it.
    int column = 0;
    // Fields that are not optional are wrapped to pick the matching Bind overload.
    insert.Bind(++column, std::optional<std::string>(row.Time));
    insert.Bind(++column, std::optional<std::string>(row.Station));
    insert.Bind(++column, row.Operator);
    insert.Bind(++column, std::optional<std::string>(row.Path));
    insert.Bind(++column, row.VendorId);
    insert.Bind(++column, row.ProductId);
    insert.Bind(++column, row.Version);
    insert.Bind(++column, row.Manufacturer);
    insert.Bind(++column, row.Product);
    insert.Bind(++column, row.Serial);
    insert.Bind(++column, row.PulseWidthMs);
    insert.Bind(++column, row.EncoderRatio);
    insert.Bind(++column, row.BytesBefore);
    insert.Bind(++column, row.BytesWritten);
    insert.Bind(++column, row.BytesReadBack);
    insert.Bind(++column, std::optional<int>(row.Verified ? 1 : 0));
    insert.Bind(++column, std::optional<std::string>(row.Outcome));
    insert.Bind(++column, std::optional<int>(row.ExitCode));
    insert.Bind(++column, row.Message);
    insert.Bind(++column, std::optional<int>(row.Attempt));
    insert.Bind(++column, std::optional<std::string>(row.ProgramVersion));
    // In autocommit: the row is its own transaction, on disk (WAL, synchronous=FULL)
    // when the step returns.
    if (sqlite3_step(insert.get()) != SQLITE_DONE) {
        why = "the record " + file + " cannot be written: " + ErrorText(db);
        return false;
    }
    // Read under the same lock as the insert, so no other thread's row on this connection can come
    // between.
    row.Seq = sqlite3_last_insert_rowid(db);
    return true;
}

// Adds to rows without clearing it; after an error the rows read before it are still there. Since
// and Until include their own moment, AfterSeq leaves out the row it names.
bool Record::Read(const RowFilter &filter, std::vector<UnitRow> &rows, std::string &why)
{
    std::lock_guard<std::mutex> hold(lock->Mutex);
    // The constant condition lets each filter add its AND without knowing whether it is the first.
    std::string sql = std::string("SELECT ") + Columns + " FROM units WHERE 1";
    if (filter.Serial)
        sql += " AND serial = ?1";
    if (filter.Station)
        sql += " AND station = ?2";
    // Times are compared as text, which matches their order in time because NowUtc writes a fixed
    // width in UTC. A bare date as Until leaves out that day's rows, since the longer text sorts
    // after its own prefix.
    if (filter.Since)
        sql += " AND time >= ?3";
    if (filter.Until)
        sql += " AND time <= ?4";
    if (filter.AfterSeq)
        sql += " AND seq > ?5";
    sql += " ORDER BY seq";
    Statement select(db, sql);
    if (!select) {
        why = file + ": cannot be read (" + ErrorText(db) + ")";
        return false;
    }
    // The numbers are fixed, so absent filters need no renumbering. With Since alone the statement
    // has three slots: 1 and 2 get a NULL that nothing reads, and SQLite rejects index 4 without
    // harm.
    select.Bind(1, filter.Serial);
    select.Bind(2, filter.Station);
    select.Bind(3, filter.Since);
    select.Bind(4, filter.Until);
    if (filter.AfterSeq)
        sqlite3_bind_int64(select.get(), 5, *filter.AfterSeq);
    int code;
    while ((code = sqlite3_step(select.get())) == SQLITE_ROW) {
        UnitRow row;
        int column = 0;
        // Read as 64 bits, unlike the other numbers, which go through Int.
        row.Seq = sqlite3_column_int64(select.get(), column++);
        row.Time = select.Text(column++).value_or("");
        row.Station = select.Text(column++).value_or("");
        row.Operator = select.Text(column++);
        row.Path = select.Text(column++).value_or("");
        row.VendorId = select.Int(column++);
        row.ProductId = select.Int(column++);
        row.Version = select.Int(column++);
        row.Manufacturer = select.Text(column++);
        row.Product = select.Text(column++);
        row.Serial = select.Text(column++);
        row.PulseWidthMs = select.Int(column++);
        row.EncoderRatio = select.Int(column++);
        row.BytesBefore = select.Blob(column++);
        row.BytesWritten = select.Blob(column++);
        row.BytesReadBack = select.Blob(column++);
        row.Verified = select.Int(column++).value_or(0) != 0;
        row.Outcome = select.Text(column++).value_or("");
        row.ExitCode = select.Int(column++).value_or(0);
        row.Message = select.Text(column++);
        row.Attempt = select.Int(column++).value_or(1);
        row.ProgramVersion = select.Text(column++).value_or("");
        rows.push_back(std::move(row));
    }
    // The loop also ends on an error, such as a lock that outlasted the time-out; only SQLITE_DONE
    // means that all matching rows were read.
    if (code != SQLITE_DONE) {
        why = file + ": cannot be read (" + ErrorText(db) + ")";
        return false;
    }
    return true;
}

std::string NowUtc()
{
    using namespace std::chrono;
    const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // Rounds down for times before 1970 too: -1 ms gives day -1, and inDay becomes 86399999, the
    // last millisecond of that day.
    const long long days = (now >= 0 ? now : now - 86399999) / 86400000;
    const long long inDay = now - days * 86400000;
    int year;
    unsigned month, day;
    CivilFromDays(days, year, month, day);
    char text[64];
    // For example, inDay 3723004 prints as 01:02:03.004. The padding with zeros keeps the texts
    // sortable, on which the time filters of Read depend.
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", year, month, day, inDay / 3600000,
                  inDay / 60000 % 60, inDay / 1000 % 60, inDay % 1000);
    return text;
}

} // namespace zidovizez::station
