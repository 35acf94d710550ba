// --record DB: what set and watch --set tell of each unit, in the station's
// record first (src/station/record.h).
//
// The order that keeps "never a unit written without its row": before a unit
// is written the record is asked whether it can take a row now (a unit is
// left unwritten when it cannot); the row is committed once the outcome is
// known and before its line is printed. A commit that fails after the write
// went out keeps the row and tries it again first, before the next unit is
// written, so the record is never missing a unit a station wrote.
#pragma once

#include "output.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zidovizez::station {
class Record;
struct UnitRow;
} // namespace zidovizez::station

namespace zidovizez::cli {

struct Options;

// The outcome of a unit a record could not take: left unwritten.
Failure RecordFailure(const std::string &why);

class StationLog {
public:
    // The record of --record, opened for writing; null and the complaint
    // when it is refused (exit is then ExitUsage for a file that is not a
    // record this program may write, ExitRecordFailed otherwise).
    static std::shared_ptr<StationLog> Open(const Options &options, std::string &complaint, int &exit);
    ~StationLog();

    // Whether a unit may be written now: rows kept from failed commits go in
    // first, then the record is asked. Safe from any thread.
    bool ReadyToWrite(std::string &why);
    // Commits the row of one attempt's outcome (attempt 1, 2, ...); on
    // failure the row is kept for the next try.
    bool Commit(const DeviceOutcome &entry, const Options &options, int attempt, std::string &why);

    // The rows still kept once the station stops, after one more try: each
    // is a unit that was told of nowhere and is not in the record.
    std::size_t Unsaved(std::string &why);

private:
    StationLog() = default;
    bool FlushKept(std::string &why);

    std::unique_ptr<station::Record> record;
    std::string stationName;
    std::mutex lock;
    std::deque<station::UnitRow> kept;
};

} // namespace zidovizez::cli
