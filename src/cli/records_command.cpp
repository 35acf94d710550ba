/*
 * Lists the rows of a station's record that pass the serial, station and time filters, as JSON,
 * CSV or text. RunRecords checks the times first and opens the record only when they are well
 * formed, then gives what it read to one of the three output forms. A failure on the way lands in
 * one Outcome, which supplies both the error message and the exit code. Rows are also compared
 * with the last one the line database acknowledged, which JSON and text show and CSV leaves out.
 */
#include "records_command.h"

#include "arguments.h"
#include "cli.h"
#include "line_link.h"
#include "output.h"
#include "record.h"

#include <ostream>
#include <regex>

namespace zidovizez::cli {

namespace {

// 2027, 2027-01, ..., 2027-01-05T03:42:05.123Z: the times as stored, or a
// leading part of one.
bool IsTimeText(const std::string &text)
{
    // The optional groups are nested, so a part can stand only behind all the larger ones:
    // 2027-01-05T03 matches, 2027T03 does not. Being static, the pattern is compiled once.
    static const std::regex pattern(R"(\d{4}(-\d{2}(-\d{2}(T\d{2}(:\d{2}(:\d{2}(\.\d{1,3})?)?)?)?)?)?Z?)");
    return std::regex_match(text, pattern);
}

// Two lower-case digits a byte with a space between: 0x00 0x4B gives "00 4b". Absent bytes give an
// empty text.
std::string HexBytes(const std::optional<station::ReportBytes> &bytes)
{
    if (!bytes)
        return "";
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : *bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

std::string Number(const std::optional<int> &value) { return value ? std::to_string(*value) : ""; }

// An absent value becomes null rather than a missing key, so each row has the same keys whatever
// was recorded.
Json JsonOr(const std::optional<std::string> &text) { return text ? Json(*text) : Json(nullptr); }
Json JsonOr(const std::optional<int> &value) { return value ? Json(*value) : Json(nullptr); }
Json JsonOr(const std::optional<station::ReportBytes> &bytes) { return bytes ? Json(*bytes) : Json(nullptr); }

Json JsonRow(const station::UnitRow &row)
{
    // Json is the ordered kind: keys are printed in the order they are assigned here.
    Json json;
    json["seq"] = row.Seq;
    json["time"] = row.Time;
    json["station"] = row.Station;
    json["operator"] = JsonOr(row.Operator);
    json["path"] = row.Path;
    json["vendor_id"] = row.VendorId ? Json(Hex4(static_cast<std::uint16_t>(*row.VendorId))) : Json(nullptr);
    json["product_id"] = row.ProductId ? Json(Hex4(static_cast<std::uint16_t>(*row.ProductId))) : Json(nullptr);
    json["version"] = JsonOr(row.Version);
    json["manufacturer"] = JsonOr(row.Manufacturer);
    json["product"] = JsonOr(row.Product);
    json["serial_number"] = JsonOr(row.Serial);
    json["pulse_width_ms"] = JsonOr(row.PulseWidthMs);
    json["encoder_ratio"] = JsonOr(row.EncoderRatio);
    json["bytes_before"] = JsonOr(row.BytesBefore);
    json["bytes_written"] = JsonOr(row.BytesWritten);
    json["bytes_read_back"] = JsonOr(row.BytesReadBack);
    json["verified"] = row.Verified;
    json["outcome"] = row.Outcome;
    json["exit_code"] = row.ExitCode;
    json["message"] = JsonOr(row.Message);
    json["attempt"] = row.Attempt;
    json["program_version"] = row.ProgramVersion;
    return json;
}

void PrintCsv(std::ostream &out, const std::vector<station::UnitRow> &rows)
{
    // Names and values are matched by position only, so a column added or moved here needs the
    // same change in the loop below.
    out << "seq,time,station,operator,path,vendor_id,product_id,version,manufacturer,product,serial,pulse_width_ms,"
           "encoder_ratio,bytes_before,bytes_written,bytes_read_back,verified,outcome,exit_code,message,attempt,"
           "program_version\r\n";
    // Absent and empty both come out as an empty field; JSON is the form that tells them apart.
    // The guard is on for all text that goes through here, device strings included.
    const auto text = [](const std::optional<std::string> &value) { return CsvField(value.value_or(""), true); };
    for (const station::UnitRow &row : rows) {
        out << row.Seq << ',' << row.Time << ',' << text(row.Station) << ',' << text(row.Operator) << ','
            << text(row.Path) << ',' << (row.VendorId ? Hex4(static_cast<std::uint16_t>(*row.VendorId)) : "") << ','
            << (row.ProductId ? Hex4(static_cast<std::uint16_t>(*row.ProductId)) : "") << ',' << Number(row.Version)
            << ',' << text(row.Manufacturer) << ',' << text(row.Product) << ',' << text(row.Serial) << ','
            << Number(row.PulseWidthMs) << ',' << Number(row.EncoderRatio) << ',' << HexBytes(row.BytesBefore) << ','
            << HexBytes(row.BytesWritten) << ',' << HexBytes(row.BytesReadBack) << ',' << (row.Verified ? 1 : 0)
            << ',' << text(row.Outcome) << ',' << row.ExitCode << ',' << text(row.Message) << ',' << row.Attempt
            << ',' << text(row.ProgramVersion) << "\r\n";
    }
}

void PrintText(std::ostream &out, const station::UnitRow &row, std::optional<long long> lineHas)
{
    std::string line = std::to_string(row.Seq) + "  " + row.Time + "  station " + Quoted(row.Station);
    if (row.Operator)
        line += "  operator " + Quoted(*row.Operator);
    line += "  " + row.Outcome + "  " + Quoted(row.Path);
    if (row.Serial)
        line += "  serial " + Quoted(*row.Serial);
    if (row.BytesBefore)
        line += "  before " + HexBytes(row.BytesBefore);
    if (row.BytesReadBack)
        line += "  read back " + HexBytes(row.BytesReadBack);
    line += row.Verified ? "  verified" : "";
    line += "  attempt " + std::to_string(row.Attempt);
    if (row.Message)
        line += ": " + Printable(*row.Message);
    // With 40 acknowledged, row 41 gets this note and row 40 does not. Without a known
    // acknowledged row nothing is said, since there may be no line database to wait for.
    if (lineHas && row.Seq > *lineHas)
        line += "  (not yet in the line database)";
    out << line << "\n";
}

} // namespace

std::string CsvField(const std::string &text, bool guard)
{
    std::string field = text;
    // A spreadsheet may take a field that begins with one of these characters for a formula. The
    // apostrophe put in front makes it text: =1+2 becomes '=1+2.
    if (guard && !field.empty() && (field[0] == '=' || field[0] == '+' || field[0] == '-' || field[0] == '@' ||
                                    field[0] == '\t' || field[0] == '\r'))
        field.insert(0, 1, '\'');
    // A guarded field no longer equals text, so it is quoted even when it holds no comma, quote or
    // line break.
    if (field.find_first_of(",\"\r\n") == std::string::npos && field == text)
        return field;
    std::string quoted = "\"";
    for (char c : field) {
        // A quote inside a quoted field is doubled: a"b is written as "a""b".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

int RunRecords(const Options &options, std::ostream &out, std::ostream &err)
{
    Outcome outcome;
    outcome.Command = "records";
    station::RowFilter filter;
    filter.Serial = options.Serial;
    filter.Station = options.Station;
    std::string complaint;
    // The tuples hold references, so assigning to into fills the filter itself. Both options go
    // through the same check, and only the first complaint is kept: with two malformed times,
    // --since is the one named.
    for (const auto &[name, given, into] :
         {std::tuple<const char *, const std::optional<std::string> &, std::optional<std::string> &>{"--since", options.Since, filter.Since},
          {"--until", options.Until, filter.Until}}) {
        if (given && !IsTimeText(*given) && complaint.empty())
            complaint = std::string(name) + " " + *given + ": a time is UTC, 2027-01-05T03:42:05.123Z or a leading part of it (2027-01-05)";
        // A malformed time is copied too, but the complaint then keeps the filter from being used.
        // The '~' added to Until below sorts in ASCII after digits, '-', ':', '.', 'T' and 'Z', so
        // as text 2027-01-05~ comes after 2027-01-05T23:59:59.999Z.
        into = given;
    }
    // A leading part stands for every time that begins with it.
    if (filter.Until)
        *filter.Until += '~';

    std::vector<station::UnitRow> rows;
    if (complaint.empty()) {
        station::OpenProblem problem = station::OpenProblem::None;
        std::string why;
        // A record that does not open counts as a usage error, whatever the cause; one that opens
        // but cannot be read has an exit code of its own. In both cases why carries the message.
        const auto record = station::Record::OpenForReading(options.RecordsFile, problem, why);
        if (!record)
            outcome.Fail({ExitUsage, "usage", "record", why});
        else if (!record->Read(filter, rows, why))
            outcome.Fail({ExitRecordFailed, "record_failed", "record", why});
    } else {
        outcome.Fail(UsageFailure(complaint));
    }
    if (outcome.Error)
        PrintError(err, outcome.Error->Message);
    // Rows after this one wait in the record for the line's database.
    const std::optional<long long> lineHas = outcome.Error ? std::nullopt : LineAcknowledged(options.RecordsFile);

    // JSON takes precedence over CSV and prints a document after a failure too, with null for the
    // acknowledged row.
    if (options.Json) {
        Json document = JsonOutcome(outcome);
        document.erase("devices");
        document["file"] = options.RecordsFile;
        document["rows"] = Json::array();
        document["line_acknowledged_seq"] = lineHas ? Json(*lineHas) : Json(nullptr);
        for (const station::UnitRow &row : rows) {
            document["rows"].push_back(JsonRow(row));
            // The key is left out when no acknowledged row is known, so a missing in_line means
            // unknown and false means still waiting.
            if (lineHas)
                document["rows"].back()["in_line"] = row.Seq <= *lineHas;
        }
        PrintJson(out, document);
    } else if (!outcome.Error && options.Csv) {
        PrintCsv(out, rows);
    } else {
        // After a bad time or a record that did not open, rows is empty and nothing is printed
        // here, even when CSV was asked for: no header stands in for a result.
        for (const station::UnitRow &row : rows)
            PrintText(out, row, lineHas);
    }
    return outcome.Exit();
}

} // namespace zidovizez::cli
