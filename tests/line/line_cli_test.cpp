// zidovizez-cli watch --set --record --line-database on simulated devices,
// against a real PostgreSQL server: the CLI starts the forwarder beside its
// watch, and the units it provisions reach the line.
#include "cli.h"
#include "device_match.h"
#include "simulated/hid_services.h"
#include "unreachable_units.h"
#include "watch_events.h"
#include "work_pool.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "postgres_cluster.h"

using namespace zidovizez;
using namespace std::chrono_literals;

namespace {

// The watch's events: none (the units are present at its start); it stops
// once the line holds what the test waits for, or after 30 s.
class StopWhen : public cli::WatchWait {
public:
    explicit StopWhen(std::function<bool()> done) : done_(std::move(done)) {}
    bool Start(std::string&) override { return true; }
    cli::WaitResult Wait(std::optional<std::chrono::milliseconds> timeout, DeviceChanges&) override {
        auto step = std::min(timeout.value_or(50ms), std::chrono::milliseconds(50ms));
        if (done_() || Clock::now() > give_up_) return cli::WaitResult::Stopped;
        std::this_thread::sleep_for(step);
        return timeout && *timeout <= 50ms ? cli::WaitResult::TimedOut : cli::WaitResult::Woken;
    }
    void Wake() override {}

private:
    std::function<bool()> done_;
    Clock::time_point give_up_ = Clock::now() + 30s;
};

TEST(LineCli, WatchSetSendsItsRecordToTheLine) {
    test::PostgresCluster cluster;
    std::ifstream schema_file(std::string(ZIDOVIZEZ_SOURCE_DIR) + "/src/station/line_schema.sql");
    std::stringstream schema;
    schema << schema_file.rdbuf();
    cluster.admin(schema.str());
    cluster.admin("CREATE ROLE station_cli LOGIN PASSWORD 'pw-cli' IN ROLE zidovizez_station");
    const std::string passfile = (cluster.folder() / "pgpass").string();
    std::ofstream(passfile) << "*:*:line:station_cli:pw-cli\n";
    chmod(passfile.c_str(), 0600);

    auto services = std::make_unique<SimulatedHidServices>();
    for (auto serial : {u"Z5318-000201", u"Z5318-000202", u"Z5318-000203"})
        services->Attach(SimulatedModel5318(VendorId, ProductId, serial));
    auto previous = InstallServices(std::move(services));
    cli::UseSysfsRoot("/nonexistent");

    auto line_rows = [&] {
        PGconn* connection = PQconnectdb(cluster.admin_uri().c_str());
        PGresult* result = PQexec(connection,
                                  "SELECT string_agg(serial || ':' || outcome, ' ' ORDER BY serial) FROM zidovizez_units "
                                  "WHERE station = 'cli-station'");
        std::string rows = PQresultStatus(result) == PGRES_TUPLES_OK ? PQgetvalue(result, 0, 0) : "";
        PQclear(result);
        PQfinish(connection);
        return rows;
    };
    StopWhen events([&] {
        const std::string rows = line_rows();
        return std::count(rows.begin(), rows.end(), ':') == 3;
    });
    std::ostringstream out, err;
    const std::string record = (cluster.folder() / "station.db").string();
    EXPECT_EQ(cli::RunCli({"watch", "--set", "--include-present", "--pulse-width", "60", "--ratio", "3", "--record",
                           record, "--station", "cli-station", "--line-database",
                           "host=" + cluster.socket_folder().string() + " dbname=line user=station_cli passfile=" +
                               passfile,
                           "--json"},
                          out, err, &events),
              cli::ExitOk)
        << err.str();
    cli::AwaitWorkLeftRunning();
    InstallServices(std::move(previous));
    EXPECT_EQ(line_rows(), "Z5318-000201:ok Z5318-000202:ok Z5318-000203:ok") << out.str() << err.str();
}

}  // namespace
