/*
 * One background thread copies rows from the record's units table into the line's zidovizez_units.
 * In each round run() reads a batch through Record, sends it through Link as a single INSERT, and
 * moves its high-water seq forward only after the server has accepted it. On each new connection
 * that mark comes from the server, not from the note kept in line_progress. mutex_ guards the
 * flags and state_ shared with callers, while the connections and the retry delay are locals of
 * run(). stop() reaches the thread by the condition variable between tries and by a pipe during a
 * socket poll.
 */
#include "line_forwarder.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace zidovizez::station {

namespace {

// The record's columns the line takes, in the order of the line's table.
constexpr const char* kColumns[] = {
    "station", "seq", "time", "operator", "path", "vendor_id", "product_id", "version",
    "manufacturer", "product", "serial", "pulse_width_ms", "encoder_ratio", "bytes_before",
    "bytes_written", "bytes_read_back", "verified", "outcome", "exit_code", "message", "attempt",
    "program_version"};
// 22 columns. This number sizes Row::values, numbers the placeholders of the INSERT and limits the
// batch in run(), so a new column needs only its name above, plus a look at the fixed positions in
// is_blob_column and rows_after.
constexpr std::size_t kColumnCount = std::size(kColumns);

// Positions in kColumns: 13 is bytes_before, 14 bytes_written, 15 bytes_read_back. A column
// inserted ahead of them shifts these bounds.
bool is_blob_column(std::size_t column) { return column >= 13 && column <= 15; }

// PostgreSQL's hex input form for bytea, needed because parameters are sent as text: the bytes
// 0x3f 0x0a become \x3f0a. An empty blob gives a bare \x, an empty bytea, which stays distinct
// from NULL.
std::string hex_bytea(const unsigned char* bytes, int size) {
    static const char digits[] = "0123456789abcdef";
    std::string text = "\\x";
    for (int i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xf];
    }
    return text;
}

// One unit as text parameters in kColumns order; an unset value is sent as SQL NULL. seq is kept a
// second time as a number so that run() can advance its mark without parsing.
struct Row {
    std::int64_t seq = 0;
    std::optional<std::string> values[kColumnCount];
};

// The forwarder's own connection to the station's record.
class Record {
public:
    ~Record() { close(); }

    // Opens without SQLITE_OPEN_CREATE, so a record that does not exist yet is a failure to retry,
    // not a new empty file. Calling it again while open does nothing, which lets run() call it in
    // every round.
    bool open(const std::string& path) {
        if (db_) return true;
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            // SQLite usually hands out a handle even when opening fails, and that handle must be
            // closed too. It also resets db_, without which the next call would take the failed
            // handle for an open record.
            close();
            return false;
        }
        sqlite3_busy_timeout(db_, 2000);
        // What the line took is also known to the line: losing the last note of
        // it in a power cut costs only rows sent again and skipped there.
        sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        if (sqlite3_exec(db_,
                         "CREATE TABLE IF NOT EXISTS line_progress ("
                         " id INTEGER PRIMARY KEY CHECK (id = 1),"
                         " acknowledged INTEGER NOT NULL)",
                         nullptr, nullptr, nullptr) != SQLITE_OK) {
            close();
            return false;
        }
        return true;
    }

    void close() {
        if (db_) sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    // Rows after `after`, oldest first; nothing when the record cannot be read.
    std::optional<std::vector<Row>> rows_after(std::int64_t after, std::size_t limit) {
        std::string sql = "SELECT ";
        // The same list builds the SELECT and the INSERT, so a value's position is the same on
        // both sides.
        for (std::size_t c = 0; c < kColumnCount; ++c) sql += std::string(c ? ", " : "") + kColumns[c];
        sql += " FROM units WHERE seq > ?1 ORDER BY seq LIMIT ?2";
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return std::nullopt;
        sqlite3_bind_int64(statement, 1, after);
        sqlite3_bind_int64(statement, 2, static_cast<sqlite3_int64>(limit));
        std::vector<Row> rows;
        int status;
        while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
            Row row;
            row.seq = sqlite3_column_int64(statement, 1);
            for (std::size_t c = 0; c < kColumnCount; ++c) {
                int i = static_cast<int>(c);
                // The type is asked before the value is fetched, since SQLite leaves it undefined
                // after a conversion.
                if (sqlite3_column_type(statement, i) == SQLITE_NULL) continue;
                if (is_blob_column(c)) {
                    auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, i));
                    row.values[c] = hex_bytea(bytes, sqlite3_column_bytes(statement, i));
                } else {
                    // Integers are turned into decimal text here as well. The text is fetched
                    // before its length, because sqlite3_column_bytes then counts the converted
                    // form.
                    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
                    row.values[c] = std::string(text, sqlite3_column_bytes(statement, i));
                }
            }
            rows.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        // A loop ended by a lock or a read error throws away the rows already gathered; the caller
        // gets a whole batch or nothing.
        if (status != SQLITE_DONE) return std::nullopt;
        return rows;
    }

    // 0 for an empty table and also when the query fails; run() uses it just for a warning.
    std::int64_t last_seq() {
        sqlite3_stmt* statement = nullptr;
        std::int64_t seq = 0;
        if (sqlite3_prepare_v2(db_, "SELECT coalesce(max(seq), 0) FROM units", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            seq = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return seq;
    }

    // Keeps a single row, id 1, and overwrites it even with a lower number, so it follows what the
    // server last said.
    void note_acknowledged(std::int64_t seq) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_,
                               "INSERT INTO line_progress (id, acknowledged) VALUES (1, ?1)"
                               " ON CONFLICT (id) DO UPDATE SET acknowledged = excluded.acknowledged",
                               -1, &statement, nullptr) != SQLITE_OK)
            return;
        sqlite3_bind_int64(statement, 1, seq);
        sqlite3_step(statement);  // a note only: the server's answer at connect rules
        sqlite3_finalize(statement);
    }

private:
    sqlite3* db_ = nullptr;
};

using Connection = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// Makes a libpq message fit one log line: "ERROR: a\nDETAIL: b\n" becomes "ERROR: a DETAIL: b".
// Null gives an empty string.
std::string trimmed(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    std::replace(s.begin(), s.end(), '\n', ' ');
    return s;
}

}  // namespace

std::optional<std::string> line_uri_problem(const std::string& uri) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
    if (!options) {
        // libpq's message may quote the part it could not read: it is not repeated.
        PQfreemem(error);
        return std::string("the line database is not a valid libpq connection URI");
    }
    std::optional<std::string> problem;
    // The array ends with an entry whose keyword is null. PQconninfoParse fills in just what the
    // string itself sets, so a password from the environment does not show up here, and an empty
    // password= passes.
    for (PQconninfoOption* option = options; option->keyword; ++option) {
        if (std::strcmp(option->keyword, "password") == 0 && option->val && *option->val)
            problem = "the line database URI holds a password: remove it and put it in libpq's "
                      "password file (passfile= in the URI, or PGPASSFILE)";
    }
    PQconninfoFree(options);
    return problem;
}

std::optional<std::int64_t> line_acknowledged_seq(const std::string& record_path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(record_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return std::nullopt;
    }
    std::optional<std::int64_t> seq;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT acknowledged FROM line_progress WHERE id = 1", -1, &statement,
                           nullptr) == SQLITE_OK) {
        int status = sqlite3_step(statement);
        if (status == SQLITE_ROW) seq = sqlite3_column_int64(statement, 0);
        else if (status == SQLITE_DONE) seq = 0;
        sqlite3_finalize(statement);
    }  // no table: no line database was ever set for this record
    sqlite3_close_v2(db);
    return seq;
}

LineForwarder::LineForwarder(LineForwarderOptions options, Log log)
    : options_(std::move(options)), log_(std::move(log)) {
    // Without a pipe both ends are -1 and Link polls the socket alone; stop() then has to wait
    // until an exchange ends or times out.
    if (pipe(stop_pipe_) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
}

LineForwarder::~LineForwarder() {
    // The thread must have ended before the descriptors are closed, because Link polls the read
    // end.
    stop();
    for (int fd : stop_pipe_)
        if (fd >= 0) ::close(fd);
}

void LineForwarder::start() {
    std::lock_guard lock(mutex_);
    // A second start() while the thread exists does nothing; after stop() the thread has been
    // joined and a new one may begin.
    if (thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void LineForwarder::rows_committed() {
    {
        std::lock_guard lock(mutex_);
        // The flag outlives the notification: a commit that arrives while the thread is busy
        // sending makes its next idle wait return at once.
        committed_ = true;
    }
    wake_.notify_one();
}

void LineForwarder::stop() {
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) return;
        stopping_ = true;
    }
    wake_.notify_one();
    // Nothing reads this byte during the run, so the pipe stays readable and any later exchange
    // ends at once as well.
    if (stop_pipe_[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] auto written = write(stop_pipe_[1], &byte, 1);
    }
    // Joined with the mutex released, since the thread takes it for set_state and for its last
    // update.
    thread_.join();
    if (stop_pipe_[0] >= 0) {
        char drain[16];
        pollfd fd{stop_pipe_[0], POLLIN, 0};
        // Empties the pipe for a later start(), whose first exchange would otherwise end as
        // stopped. The zero time-out keeps read() from blocking once the pipe is empty.
        while (poll(&fd, 1, 0) > 0 && read(stop_pipe_[0], drain, sizeof drain) > 0) {}
    }
}

LineForwarderState LineForwarder::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool LineForwarder::wait_or_stop(std::chrono::milliseconds how_long, bool until_commit) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, how_long, [&] { return stopping_ || (until_commit && committed_); });
    // Clearing the flag loses no row, even after a wait that ignored it: run() goes on to read the
    // record by seq, not by count of commits.
    committed_ = false;
    return !stopping_;
}

namespace {

// One exchange with the server at a time, each given up after a time-out or
// when the forwarder stops (its pipe turns readable).
class Link {
public:
    Link(int stop_fd, std::chrono::milliseconds timeout) : stop_fd_(stop_fd), timeout_(timeout) {}

    PGconn* get() const { return connection_.get(); }
    void drop() { connection_.reset(); }
    const std::string& error() const { return error_; }

    // On failure error_ tells why, and a half-made connection may remain until the caller drops
    // it.
    bool connect(const std::string& uri) {
        const char* keywords[] = {"dbname", "fallback_application_name", nullptr};
        const char* values[] = {uri.c_str(), "zidovizez-station", nullptr};
        // The last argument lets dbname hold a whole URI, which libpq expands. The fallback name
        // applies only when the URI or the environment sets no application_name.
        connection_.reset(PQconnectStartParams(keywords, values, 1));
        if (!connection_ || PQstatus(get()) == CONNECTION_BAD) return fail();
        // libpq asks that a fresh connection be treated as if it had last reported WRITING. The
        // deadline covers all the steps together.
        PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
        auto deadline = std::chrono::steady_clock::now() + timeout_;
        while (polling != PGRES_POLLING_OK) {
            if (polling == PGRES_POLLING_FAILED) return fail();
            if (!await(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline)) return false;
            polling = PQconnectPoll(get());
        }
        return true;
    }

    // Runs one statement; its result when it succeeded.
    std::optional<Result> run(const std::string& sql, const std::vector<const char*>& parameters) {
        if (!PQsendQueryParams(get(), sql.c_str(), static_cast<int>(parameters.size()), nullptr,
                               parameters.data(), nullptr, nullptr, 0)) {
            fail();
            return std::nullopt;
        }
        auto deadline = std::chrono::steady_clock::now() + timeout_;
        int flushing;
        while ((flushing = PQflush(get())) == 1)
            if (!await(POLLOUT, deadline)) return std::nullopt;
        if (flushing < 0) {
            fail();
            return std::nullopt;
        }
        std::optional<Result> outcome;
        bool failed = false;
        for (;;) {
            // PQgetResult would block while libpq is busy, so the wait is done in await(), where
            // the deadline and stop() can end it.
            while (PQisBusy(get())) {
                if (!await(POLLIN, deadline)) return std::nullopt;
                if (!PQconsumeInput(get())) {
                    fail();
                    return std::nullopt;
                }
            }
            Result result(PQgetResult(get()), &PQclear);
            if (!result) break;
            auto status = PQresultStatus(result.get());
            if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
                // The loop goes on after an error: libpq accepts the next statement only once
                // PQgetResult has returned null.
                error_ = trimmed(PQresultErrorMessage(result.get()));
                failed = true;
            } else if (!failed) {
                outcome.emplace(std::move(result));
            }
        }
        if (failed) return std::nullopt;
        if (!outcome) fail();
        return outcome;
    }

private:
    bool fail() {
        error_ = connection_ ? trimmed(PQerrorMessage(get())) : "out of memory";
        // set_state ignores an empty error, so a failure needs some text to appear in the state.
        if (error_.empty()) error_ = "the connection failed";
        return false;
    }

    bool await(short events, std::chrono::steady_clock::time_point deadline) {
        // The socket is asked for at each call, because it can change between steps of
        // PQconnectPoll.
        pollfd fds[2] = {{PQsocket(get()), events, 0}, {stop_fd_, POLLIN, 0}};
        for (;;) {
            // The time left is worked out anew in each pass, so interrupted polls do not stretch
            // the deadline.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                error_ = "the line database did not answer in time";
                return false;
            }
            int ready = poll(fds, stop_fd_ >= 0 ? 2 : 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) {
                error_ = std::string("poll: ") + std::strerror(errno);
                return false;
            }
            // Looked at before the server's socket, so stopping wins when both are ready. run()
            // compares this exact word to leave without counting a failure.
            if (stop_fd_ >= 0 && (fds[1].revents & POLLIN)) {
                error_ = "stopped";
                return false;
            }
            // An error or hang-up on the socket counts as ready too; the libpq call that follows
            // reports it.
            if (ready > 0) return true;
        }
    }

    Connection connection_{nullptr, &PQfinish};
    int stop_fd_;
    std::chrono::milliseconds timeout_;
    std::string error_;
};

// Two rows give ($1, ..., $22), ($23, ..., $44), the order in which run() lists the values. rows
// must be at least 1, and the conflict clause needs a unique key on (station, seq) in the line's
// table.
std::string insert_statement(std::size_t rows) {
    std::string sql = "INSERT INTO zidovizez_units (";
    for (std::size_t c = 0; c < kColumnCount; ++c) sql += std::string(c ? ", " : "") + kColumns[c];
    sql += ") VALUES ";
    std::size_t parameter = 1;
    for (std::size_t r = 0; r < rows; ++r) {
        sql += r ? ", (" : "(";
        for (std::size_t c = 0; c < kColumnCount; ++c)
            sql += (c ? ", $" : "$") + std::to_string(parameter++);
        sql += ")";
    }
    sql += " ON CONFLICT (station, seq) DO NOTHING";
    return sql;
}

}  // namespace

void LineForwarder::run() {
    Record record;
    Link link(stop_pipe_[0], options_.exchange_timeout);
    auto wait = options_.shortest_wait;
    std::string last_logged;
    std::int64_t acknowledged = -1;  // unknown until the server says
    // PostgreSQL takes at most 65535 parameters in one statement.
    const std::size_t batch = std::clamp<std::size_t>(options_.batch_rows, 1, 65535 / kColumnCount);

    // An empty error leaves the last one in place, so last_error survives a recovery.
    auto set_state = [&](bool connected, const std::string& error, bool failed) {
        std::lock_guard lock(mutex_);
        state_.connected = connected;
        if (acknowledged >= 0) state_.acknowledged = acknowledged;
        if (failed) ++state_.failures;
        if (!error.empty()) state_.last_error = error;
    };
    auto failed = [&](const std::string& what) {
        // Dropping the connection makes the next round ask the server for its highest seq again.
        // That settles whether an INSERT whose answer never came was stored.
        link.drop();
        set_state(false, what, true);
        if (what != last_logged && log_) log_("line database: " + what + "; rows wait in the record");
        last_logged = what;
        bool go_on = wait_or_stop(wait, false);
        // With the default options the waits run 250, 500, 1000, 2000, 4000 and then 5000 ms.
        wait = std::min(wait * 2, options_.longest_wait);
        return go_on;
    };

    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
        }
        if (!record.open(options_.record_path)) {
            if (!wait_or_stop(options_.poll_interval, true)) break;
            continue;
        }
        if (!link.get()) {
            if (!link.connect(options_.uri)) {
                if (link.error() == "stopped" || !failed(link.error())) break;
                continue;
            }
            const char* station = options_.station.c_str();
            auto held = link.run("SELECT coalesce(max(seq), 0) FROM zidovizez_units WHERE station = $1", {station});
            if (!held) {
                if (link.error() == "stopped" || !failed(link.error())) break;
                continue;
            }
            // The highest seq is enough to resume from: rows go in ascending order and each batch
            // is one statement, stored whole or not at all. coalesce makes sure there is a value
            // to read.
            acknowledged = std::strtoll(PQgetvalue(held->get(), 0, 0), nullptr, 10);
            record.note_acknowledged(acknowledged);
            set_state(true, {}, false);
            if (std::int64_t last = record.last_seq(); acknowledged > last && log_)
                log_("line database: the line holds rows of station " + options_.station + " up to " +
                     std::to_string(acknowledged) + ", beyond this record's last row " + std::to_string(last) +
                     ": another station of the same name, or a new record? Its rows up to there are not sent");
            if (log_) log_("line database: connected; the line holds this station's rows up to " +
                           std::to_string(acknowledged));
            last_logged.clear();
        }
        auto rows = record.rows_after(acknowledged, batch);
        if (!rows) {
            record.close();  // e.g. the record not made yet: opened again later
            if (!wait_or_stop(options_.poll_interval, true)) break;
            continue;
        }
        if (rows->empty()) {
            if (!wait_or_stop(options_.poll_interval, true)) break;
            continue;
        }
        // Holds pointers into the strings of rows, which must stay unchanged until the INSERT has
        // been answered.
        std::vector<const char*> parameters;
        parameters.reserve(rows->size() * kColumnCount);
        for (auto& row : *rows)
            for (auto& value : row.values) parameters.push_back(value ? value->c_str() : nullptr);
        if (!link.run(insert_statement(rows->size()), parameters)) {
            if (link.error() == "stopped" || !failed(link.error())) break;
            continue;
        }
        acknowledged = rows->back().seq;
        record.note_acknowledged(acknowledged);
        set_state(true, {}, false);
        // Reset after an accepted INSERT, not after connecting, so a server that accepts
        // connections but refuses rows is still tried less and less often.
        wait = options_.shortest_wait;
    }
    std::lock_guard lock(mutex_);
    state_.connected = false;
}

}  // namespace zidovizez::station
