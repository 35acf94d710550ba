// Figures of the line database, run by hand (never a test):
//   build/tests/line/line_scenario [ROWS_PER_RATE] [QUEUED_ROWS]
// A station's record written as the CLI writes it (station::Record, one
// committed row a unit, synchronous=FULL) with its forwarder running, the
// line's server up and then stopped: rows a second in each case. Then the
// catch-up: QUEUED_ROWS rows recorded while the server is down, the time from
// its start until the line holds them all.
#include "line_forwarder.h"
#include "postgres_cluster.h"
#include "record.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using namespace std::chrono;
using namespace zidovizez;

namespace {

double AppendRate(station::Record &record, station::LineForwarder &forwarder, int rows, int &next)
{
    auto start = steady_clock::now();
    for (int i = 0; i < rows; ++i, ++next) {
        station::UnitRow row;
        row.Station = "station-1";
        row.Path = "/dev/hidraw3";
        row.Serial = "Z5318-" + std::to_string(next);
        row.PulseWidthMs = 45;
        row.EncoderRatio = 2;
        row.BytesBefore = row.BytesWritten = row.BytesReadBack = station::ReportBytes(9, 7);
        row.Verified = true;
        row.Outcome = "ok";
        row.ProgramVersion = "scenario";
        std::string why;
        if (!record.Append(row, why)) {
            std::fprintf(stderr, "append failed: %s\n", why.c_str());
            std::exit(1);
        }
        forwarder.rows_committed();
    }
    return rows / duration<double>(steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    const int rateRows = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int queued = argc > 2 ? std::atoi(argv[2]) : 10000;
    test::PostgresCluster cluster;
    std::ifstream schema(std::string(ZIDOVIZEZ_SOURCE_DIR) + "/src/station/line_schema.sql");
    std::stringstream sql;
    sql << schema.rdbuf();
    cluster.admin(sql.str());
    cluster.admin("CREATE ROLE station_1 LOGIN PASSWORD 'pw' IN ROLE zidovizez_station");
    const std::string passfile = (cluster.folder() / "pgpass").string();
    std::ofstream(passfile) << "*:*:line:station_1:pw\n";
    std::filesystem::permissions(passfile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const std::string recordFile = (cluster.folder() / "record.sqlite").string();
    station::OpenProblem problem;
    std::string why;
    auto record = station::Record::OpenForWriting(recordFile, problem, why);
    if (!record) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    station::LineForwarderOptions options;
    options.record_path = recordFile;
    options.station = "station-1";
    options.uri = "host=" + cluster.socket_folder().string() + " dbname=line user=station_1 passfile=" + passfile;
    station::LineForwarder forwarder(options);
    forwarder.start();

    int next = 1;
    AppendRate(*record, forwarder, 200, next); // warm-up
    const double up = AppendRate(*record, forwarder, rateRows, next);
    while (forwarder.state().acknowledged < next - 1)
        std::this_thread::sleep_for(milliseconds(10));
    cluster.stop();
    const double down = AppendRate(*record, forwarder, rateRows, next);
    AppendRate(*record, forwarder, queued - rateRows, next);
    const std::int64_t last = next - 1;
    // As after an hour's outage: the forwarder waits its longest between tries.
    std::this_thread::sleep_for(options.longest_wait * 3);

    auto restarted = steady_clock::now();
    cluster.start();
    while (!forwarder.state().connected)
        std::this_thread::sleep_for(milliseconds(1));
    auto connected = steady_clock::now();
    while (forwarder.state().acknowledged < last)
        std::this_thread::sleep_for(milliseconds(5));
    const double catchUp = duration<double>(steady_clock::now() - restarted).count();
    const double sending = duration<double>(steady_clock::now() - connected).count();
    forwarder.stop();
    std::printf("units recorded per second, line database up:   %.0f\n", up);
    std::printf("units recorded per second, line database down: %.0f\n", down);
    std::printf("catch-up of %d queued rows after the server's start: %.2f s, of which sending %.2f s "
                "(the rest: the forwarder's wait before its next try, at most %lld ms)\n",
                queued, catchUp, sending, static_cast<long long>(options.longest_wait.count()));
    return 0;
}
