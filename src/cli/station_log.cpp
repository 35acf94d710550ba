/*
 * Builds a database row from the outcome of each attempt on a unit and appends it to the station's
 * record, holding back in memory the rows the record did not take. ReadyToWrite, Commit and
 * Unsaved each take the lock and then retry the held rows through FlushKept, so older rows go in
 * before newer ones.
 */
#include "station_log.h"

#include "arguments.h"
#include "cli.h"
#include "record.h"

namespace zidovizez::cli {

namespace {

std::optional<station::ReportBytes> Bytes(const std::optional<ConfigurationReport> &report)
{
    if (!report)
        return std::nullopt;
    return station::ReportBytes(report->begin(), report->end());
}

} // namespace

Failure RecordFailure(const std::string &why) { return {ExitRecordFailed, "record_failed", "record", why}; }

// Defined here, where record.h has made Record and UnitRow complete; the header only declares
// them.
StationLog::~StationLog() = default;

std::shared_ptr<StationLog> StationLog::Open(const Options &options, std::string &complaint, int &exit)
{
    station::OpenProblem problem = station::OpenProblem::None;
    std::string why;
    // options.RecordFile must hold a value: it is read without a test.
    std::unique_ptr<station::Record> record = station::Record::OpenForWriting(*options.RecordFile, problem, why);
    if (!record) {
        exit = problem == station::OpenProblem::CannotOpen ? ExitRecordFailed : ExitUsage;
        complaint = "--record " + why + " (nothing was written)";
        return nullptr;
    }
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<StationLog> log(new StationLog);
    log->record = std::move(record);
    log->stationName = options.Station ? *options.Station : station::HostName();
    return log;
}

// The caller must hold lock, which is not recursive. A row leaves the queue only after its append
// succeeded, so a failure keeps it at the front.
bool StationLog::FlushKept(std::string &why)
{
    while (!kept.empty()) {
        if (!record->Append(kept.front(), why))
            return false;
        kept.pop_front();
    }
    return true;
}

std::size_t StationLog::Unsaved(std::string &why)
{
    std::lock_guard<std::mutex> hold(lock);
    FlushKept(why);
    return kept.size();
}

bool StationLog::ReadyToWrite(std::string &why)
{
    std::lock_guard<std::mutex> hold(lock);
    return FlushKept(why) && record->Writable(why);
}

bool StationLog::Commit(const DeviceOutcome &entry, const Options &options, int attempt, std::string &why)
{
    const Interface &unit = *entry.Device;
    station::UnitRow row;
    row.Station = stationName;
    row.Operator = options.Operator;
    row.Path = unit.Path;
    if (unit.AttributesRead) {
        row.VendorId = unit.VendorId();
        row.ProductId = unit.ProductId();
        row.Version = unit.Attributes.VersionNumber;
    }
    row.Manufacturer = unit.Manufacturer;
    row.Product = unit.Product;
    row.Serial = unit.SerialNumber;
    row.PulseWidthMs = options.PulseWidthMs;
    row.EncoderRatio = options.EncoderRatio;
    row.BytesBefore = Bytes(entry.Settings);
    row.BytesWritten = Bytes(entry.Written);
    row.BytesReadBack = Bytes(entry.ReadBack);
    row.Verified = entry.Verified;
    // An error wins over AlreadySet.
    row.Outcome = entry.Error ? entry.Error->Code : entry.AlreadySet ? "already_set" : "ok";
    row.ExitCode = entry.Error ? entry.Error->Exit : ExitOk;
    if (entry.Error)
        row.Message = entry.Error->Message;
    row.Attempt = attempt;
    row.ProgramVersion = ZIDOVIZEZ_VERSION;

    std::lock_guard<std::mutex> hold(lock);
    // Rows go in in the order they were told.
    if (FlushKept(why) && record->Append(row, why))
        return true;
    // With A held and still refused, B is not tried: the queue becomes A, B.
    kept.push_back(std::move(row));
    return false;
}

} // namespace zidovizez::cli
