// Sends the rows a station has committed to its own record (SQLite) to the
// line's PostgreSQL database, oldest first, on a thread of its own.
//
// The station never waits for it: the forwarder only reads the record, in its
// own connection, and a slow, unreachable, refusing or full server only makes
// it wait longer before its next try. A row reaches the line exactly once:
// the line's key is (station, seq), inserts skip a key already there, and at
// every connection the forwarder asks the server how far it has the station.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zidovizez::station {

// Why a connection URI is refused, or nothing when it may be used. A password
// in it is refused (it would show in the process list and the configuration):
// libpq reads it from its password file instead. The message never repeats
// the URI, which may hold the password.
std::optional<std::string> line_uri_problem(const std::string& uri);

// The highest seq the line has acknowledged, as the forwarder last noted it in
// the record (table line_progress, made at its first start; 0 before the
// first acknowledgement). Opens the record read-only; nothing if it cannot be
// read or no forwarder ever ran on it.
std::optional<std::int64_t> line_acknowledged_seq(const std::string& record_path);

struct LineForwarderOptions {
    std::string record_path;
    std::string station;  // the name the station's rows carry
    std::string uri;      // libpq connection URI, without a password
    std::size_t batch_rows = 500;
    // Waits between tries while the server does not take rows: doubled up to
    // the longest after each failure, the shortest again after a success.
    // The longest bounds how long a line that came back waits for the
    // station: a try every 5 s is no load on a server that is down.
    std::chrono::milliseconds shortest_wait{250};
    std::chrono::milliseconds longest_wait{5000};
    // How often the record is looked at when nobody calls rows_committed().
    std::chrono::milliseconds poll_interval{500};
    // Longest a single exchange with the server may take before the
    // connection is given up (a server that stopped answering).
    std::chrono::milliseconds exchange_timeout{15000};
};

struct LineForwarderState {
    std::int64_t acknowledged = 0;  // highest seq the line holds
    bool connected = false;
    std::uint64_t failures = 0;     // tries that failed since start
    std::string last_error;         // libpq's words, never the password
};

class LineForwarder {
public:
    // Told of each change worth a log line (connected, lost, refused).
    using Log = std::function<void(const std::string&)>;

    LineForwarder(LineForwarderOptions options, Log log = {});
    ~LineForwarder();
    LineForwarder(const LineForwarder&) = delete;
    LineForwarder& operator=(const LineForwarder&) = delete;

    void start();
    // Wakes the thread: a row was committed. Never blocks for long.
    void rows_committed();
    // Ends the thread, cutting any exchange in progress; rows not yet sent
    // stay in the record for the next start.
    void stop();

    LineForwarderState state() const;

private:
    void run();
    // False when stopping. A commit ends the wait only when asked: a server
    // being waited for is not tried again sooner because units come fast.
    bool wait_or_stop(std::chrono::milliseconds how_long, bool until_commit);

    LineForwarderOptions options_;
    Log log_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool committed_ = false;
    LineForwarderState state_;
    int stop_pipe_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace zidovizez::station
