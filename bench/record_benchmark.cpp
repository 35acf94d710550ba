// Rows a station's record commits per second on the disk it is on: each row
// its own durable transaction (WAL, synchronous=FULL), as a station commits
// them. Give the folder for the file in RECORD_BENCHMARK_DIR (default: the
// current one), on the disk to measure.
#include "record.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace {

void AppendDurably(benchmark::State &state)
{
    const char *folder = std::getenv("RECORD_BENCHMARK_DIR");
    const std::filesystem::path file =
        std::filesystem::path(folder ? folder : ".") / "zidovizez-record-benchmark.db";
    for (const char *suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(file.string() + suffix);
    zidovizez::station::OpenProblem problem;
    std::string why;
    auto record = zidovizez::station::Record::OpenForWriting(file.string(), problem, why);
    if (!record) {
        state.SkipWithError(why.c_str());
        return;
    }
    zidovizez::station::UnitRow row;
    row.Station = "bench";
    row.Path = "/dev/hidraw0";
    row.VendorId = 0x1209;
    row.ProductId = 0x5318;
    row.Serial = "Z5318-000142";
    row.BytesBefore = row.BytesWritten = row.BytesReadBack = zidovizez::station::ReportBytes{0, 50, 2, 1, 0, 0x5A, 0x18, 0, 0};
    row.Verified = true;
    row.Outcome = "ok";
    row.ProgramVersion = "bench";
    for (auto _ : state) {
        row.Time.clear();
        if (!record->Append(row, why)) {
            state.SkipWithError(why.c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    record.reset();
    for (const char *suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(file.string() + suffix);
}
BENCHMARK(AppendDurably)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
