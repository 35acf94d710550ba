// The line forwarder against a real PostgreSQL server (Debian's, started by
// the test on a socket of its own): three stations at once, the server
// stopped mid-burst, connections cut right after a commit, a login refused.
//
// The stations here are small appenders writing the record's rows as the CLI
// does (one committed transaction per unit): they let the test put each
// outage exactly between two bursts, which units on devices would not.
#include "line_forwarder.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "cutting_proxy.h"
#include "postgres_cluster.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zidovizez::station::LineForwarder;
using zidovizez::station::LineForwarderOptions;
using zidovizez::station::line_acknowledged_seq;
using zidovizez::station::line_uri_problem;

namespace {

TEST(LineUri, APasswordInTheUriIsRefusedWithoutRepeatingIt) {
    struct Case {
        const char* uri;
        bool refused;
    };
    const Case cases[] = {
        {"postgresql://station_1@line.example/line?sslmode=verify-full", false},
        {"postgresql://line.example/line?passfile=/etc/zidovizez/pgpass", false},
        {"host=line.example dbname=line user=station_1", false},
        {"postgresql://station_1:S3cret-x@line.example/line", true},
        {"postgresql://line.example/line?password=S3cret-x", true},
        {"host=line.example password=S3cret-x dbname=line", true},
        {"postgresql://line.example/line?pass word=S3cret-x", true},  // not a URI libpq reads
    };
    for (const auto& c : cases) {
        auto problem = line_uri_problem(c.uri);
        EXPECT_EQ(problem.has_value(), c.refused) << c.uri;
        if (problem) {
            EXPECT_EQ(problem->find("S3cret"), std::string::npos) << *problem;
        }
    }
}

// A station's record with the rows the CLI writes, one transaction a unit.
class Station {
public:
    Station(fs::path path, std::string name) : path_(std::move(path)), name_(std::move(name)) {
        sqlite3_open(path_.c_str(), &db_);
        exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA busy_timeout=5000;"
             "CREATE TABLE units (seq INTEGER PRIMARY KEY AUTOINCREMENT, time TEXT NOT NULL,"
             " station TEXT NOT NULL, operator TEXT, path TEXT NOT NULL, vendor_id INTEGER,"
             " product_id INTEGER, version INTEGER, manufacturer TEXT, product TEXT, serial TEXT,"
             " pulse_width_ms INTEGER, encoder_ratio INTEGER, bytes_before BLOB, bytes_written BLOB,"
             " bytes_read_back BLOB, verified INTEGER NOT NULL, outcome TEXT NOT NULL,"
             " exit_code INTEGER NOT NULL, message TEXT, attempt INTEGER NOT NULL,"
             " program_version TEXT NOT NULL);"
             "PRAGMA user_version=1;");
    }
    ~Station() { sqlite3_close(db_); }

    const fs::path& path() const { return path_; }
    const std::string& name() const { return name_; }

    void append(int units, const std::function<void()>& committed) {
        for (int i = 0; i < units; ++i) {
            ++units_;
            std::ostringstream sql;
            sql << "INSERT INTO units (time, station, operator, path, vendor_id, product_id, version,"
                   " manufacturer, product, serial, pulse_width_ms, encoder_ratio, bytes_before,"
                   " bytes_written, bytes_read_back, verified, outcome, exit_code, message, attempt,"
                   " program_version) VALUES (strftime('%Y-%m-%dT%H:%M:%fZ','now'), '"
                << name_ << "', NULL, '/dev/hidraw3', 4617, 21272, 258, 'Maker', 'Model 5318', 'Z5318-"
                << name_ << "-" << units_
                << "', 45, 2, x'000102030405060708', x'00a1b2c3d4e5f60708', x'00a1b2c3d4e5f60708', "
                << (units_ % 7 ? 1 : 0) << ", '" << (units_ % 7 ? "ok" : "not_verified") << "', "
                << (units_ % 7 ? 0 : 5) << ", 'it''s set', 1, '0.1.1.1')";
            exec(sql.str());
            committed();
        }
    }
    int units() const { return units_; }

private:
    void exec(const std::string& sql) {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
    }

    fs::path path_;
    std::string name_;
    sqlite3* db_ = nullptr;
    int units_ = 0;
};

void write_passfile(const fs::path& file, const std::string& user, const std::string& password) {
    std::ofstream(file) << "*:*:line:" << user << ":" << password << "\n";
    chmod(file.c_str(), 0600);  // libpq ignores a password file others may read
}

// One value from the line, as its superuser sees it.
std::string line_value(const zidovizez::test::PostgresCluster& cluster, const std::string& sql) {
    PGconn* connection = PQconnectdb(cluster.admin_uri().c_str());
    PGresult* result = PQexec(connection, sql.c_str());
    std::string value = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1
                            ? PQgetvalue(result, 0, 0)
                            : "error: " + std::string(PQresultErrorMessage(result));
    PQclear(result);
    PQfinish(connection);
    return value;
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

std::string source_file(const char* relative) { return std::string(ZIDOVIZEZ_SOURCE_DIR) + "/" + relative; }

TEST(LineDatabase, ThreeStationsReachTheLineExactlyOnceThroughOutagesCutsAndARefusedLogin) {
    zidovizez::test::PostgresCluster cluster;
    std::ifstream schema_file(source_file("src/station/line_schema.sql"));
    std::stringstream schema;
    schema << schema_file.rdbuf();
    cluster.admin(schema.str());
    cluster.admin(schema.str());  // running it twice changes nothing
    const char* names[] = {"station_a", "station_b", "station_c"};
    for (auto* name : names)
        cluster.admin(std::string("CREATE ROLE ") + name + " LOGIN PASSWORD 'pw-" + name +
                      "' IN ROLE zidovizez_station");

    fs::path records = cluster.folder() / "records";
    fs::create_directory(records);
    fs::path proxy_folder = records / "proxy";
    fs::create_directory(proxy_folder);
    zidovizez::test::CuttingProxy proxy(proxy_folder, cluster.socket_folder());

    std::vector<std::unique_ptr<Station>> stations;
    std::vector<std::unique_ptr<LineForwarder>> forwarders;
    std::vector<std::string> logs[3];
    std::mutex log_mutex;
    for (int s = 0; s < 3; ++s) {
        stations.push_back(std::make_unique<Station>(records / (std::string(names[s]) + ".sqlite"), names[s]));
        fs::path passfile = records / (std::string("pgpass-") + names[s]);
        // The third station's first login is refused: a wrong password.
        write_passfile(passfile, names[s], s == 2 ? "wrong" : std::string("pw-") + names[s]);
        LineForwarderOptions options;
        options.record_path = stations[s]->path();
        options.station = names[s];
        options.uri = "host=" + proxy_folder.string() + " dbname=line user=" + names[s] +
                      " passfile=" + passfile.string() + " sslmode=disable gssencmode=disable";
        options.batch_rows = 64;
        options.shortest_wait = 50ms;
        options.longest_wait = 400ms;
        options.poll_interval = 100ms;
        forwarders.push_back(std::make_unique<LineForwarder>(options, [&, s](const std::string& line) {
            std::lock_guard lock(log_mutex);
            logs[s].push_back(line);
        }));
        forwarders[s]->start();
    }
    auto line_count = [&](int s) {
        return std::stoi(line_value(cluster, std::string("SELECT count(*) FROM zidovizez_units WHERE station = '") +
                                                 names[s] + "'"));
    };
    auto burst = [&](int units) {
        std::vector<std::thread> writers;
        for (int s = 0; s < 3; ++s)
            writers.emplace_back([&, s] { stations[s]->append(units, [&, s] { forwarders[s]->rows_committed(); }); });
        for (auto& writer : writers) writer.join();
    };

    // Three stations at once; the third is refused and its rows wait.
    burst(200);
    ASSERT_TRUE(eventually([&] { return line_count(0) == 200 && line_count(1) == 200; }));
    // Its first try may still be under way when the others are done.
    ASSERT_TRUE(eventually([&] { return forwarders[2]->state().failures > 0; }));
    EXPECT_EQ(line_count(2), 0);
    EXPECT_NE(forwarders[2]->state().last_error.find("password authentication failed"), std::string::npos)
        << forwarders[2]->state().last_error;
    write_passfile(records / "pgpass-station_c", "station_c", "pw-station_c");
    ASSERT_TRUE(eventually([&] { return line_count(2) == 200; }));

    // Connections cut after the server committed an insert whose answer never came.
    proxy.cut_after_commits(4);
    burst(300);
    ASSERT_TRUE(eventually([&] { return line_count(0) == 500 && line_count(1) == 500 && line_count(2) == 500; }));
    EXPECT_EQ(proxy.cuts(), 4);

    // The server stopped in the middle of a burst: the stations go on.
    std::thread outage([&] {
        std::this_thread::sleep_for(20ms);
        cluster.stop();
    });
    burst(100);
    outage.join();
    std::uint64_t failures_before[3];
    for (int s = 0; s < 3; ++s) failures_before[s] = forwarders[s]->state().failures;
    auto down_since = std::chrono::steady_clock::now();
    burst(300);  // all of it while the server is down
    EXPECT_FALSE(forwarders[0]->state().connected);
    std::this_thread::sleep_for(1s);
    // Backing off: no try sooner than the shortest wait after the last, however fast units come.
    auto down_for = std::chrono::steady_clock::now() - down_since;
    for (int s = 0; s < 3; ++s)
        EXPECT_LE(forwarders[s]->state().failures - failures_before[s], 1 + down_for / 50ms) << names[s];
    for (int s = 0; s < 3; ++s) EXPECT_EQ(stations[s]->units(), 900);
    cluster.start();
    ASSERT_TRUE(eventually([&] { return line_count(0) == 900 && line_count(1) == 900 && line_count(2) == 900; }));

    for (auto& forwarder : forwarders) forwarder->stop();
    // Every row once, each as the station recorded it, in the station's order.
    EXPECT_EQ(line_value(cluster, "SELECT count(DISTINCT (station, seq)) FROM zidovizez_units"), "2700");
    EXPECT_EQ(line_value(cluster, "SELECT count(*) FROM zidovizez_units WHERE serial = 'Z5318-' || station || '-' "
                                  "|| seq AND bytes_written = '\\x00a1b2c3d4e5f60708' AND pulse_width_ms = 45 "
                                  "AND verified = (seq % 7 <> 0)"),
              "2700");
    EXPECT_EQ(line_value(cluster, "SELECT count(*) FROM (SELECT arrival < lag(arrival) OVER (PARTITION BY "
                                  "station ORDER BY seq) AS backwards FROM zidovizez_units) o WHERE backwards"),
              "0");
    EXPECT_EQ(line_value(cluster, "SELECT max(seq) - min(seq) + 1 FROM zidovizez_units"), "900");
    for (int s = 0; s < 3; ++s) EXPECT_EQ(line_acknowledged_seq(stations[s]->path().string()), 900);

    // What a station's role may do: add and read, never change or remove.
    PGconn* as_station = PQconnectdb(("host=" + cluster.socket_folder().string() +
                                      " dbname=line user=station_a passfile=" +
                                      (records / "pgpass-station_a").string())
                                         .c_str());
    for (const char* sql : {"UPDATE zidovizez_units SET outcome = 'ok'", "DELETE FROM zidovizez_units",
                            "TRUNCATE zidovizez_units"}) {
        PGresult* result = PQexec(as_station, sql);
        EXPECT_EQ(PQresultStatus(result), PGRES_FATAL_ERROR) << sql;
        EXPECT_NE(std::string(PQresultErrorMessage(result)).find("permission denied"), std::string::npos);
        PQclear(result);
    }
    // The line manager's queries of docs/line.md, as a station's role may ask them.
    for (const char* sql :
         {"SELECT time, station, outcome, verified, attempt, pulse_width_ms, encoder_ratio, message FROM "
          "zidovizez_units WHERE serial = 'Z5318-station_b-7' ORDER BY time",
          "SELECT station, date_trunc('hour', time) AS hour, count(DISTINCT serial) AS units FROM zidovizez_units "
          "WHERE outcome IN ('ok', 'already_set') GROUP BY station, hour ORDER BY hour, station",
          "SELECT * FROM (SELECT DISTINCT ON (serial) serial, station, time, outcome, verified, message FROM "
          "zidovizez_units WHERE serial IS NOT NULL ORDER BY serial, time DESC, seq DESC) latest WHERE NOT "
          "verified AND outcome <> 'already_set'"}) {
        PGresult* result = PQexec(as_station, sql);
        EXPECT_EQ(PQresultStatus(result), PGRES_TUPLES_OK) << sql << PQresultErrorMessage(result);
        PQclear(result);
    }
    PQfinish(as_station);
    EXPECT_EQ(line_value(cluster, "SELECT count(*) FROM (SELECT DISTINCT ON (serial) serial, verified, outcome FROM "
                                  "zidovizez_units ORDER BY serial, time DESC, seq DESC) latest WHERE NOT verified "
                                  "AND outcome <> 'already_set'"),
              std::to_string(3 * (900 / 7)));

    // The password was never written to a log line.
    for (auto& lines : logs)
        for (auto& line : lines) EXPECT_EQ(line.find("pw-station"), std::string::npos) << line;
}

}  // namespace
