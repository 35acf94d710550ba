/*
 * Builds the failures commands report and renders device outcomes twice, as aligned text and as
 * JSON. A Failure carries the exit code, a stable name, an optional service reason and a message;
 * Outcome keeps one of them, and that one sets the exit code. Text output passes device strings
 * through Printable, while JSON takes them raw and leaves escaping to the final dump. Whether a
 * value is valid is noted beside it in both forms, so an unexpected byte from a device is shown
 * and not hidden.
 */
#include "output.h"

#include "arguments.h"
#include "cli.h"
#include "device_strings.h"
#include "display_text.h"

#include <cstdio>
#include <ostream>

namespace zidovizez::cli {

namespace {

// These names go out as the JSON "reason", so scripts may depend on their spelling. The return
// after the switch covers a value outside the enumerators.
const char *ReasonName(ServiceError error)
{
    switch (error) {
    case ServiceError::None: return "none";
    case ServiceError::NotFound: return "not_found";
    case ServiceError::AccessDenied: return "access_denied";
    case ServiceError::DeviceRefused: return "device_refused";
    case ServiceError::ShortTransfer: return "short_transfer";
    case ServiceError::InvalidHandle: return "invalid_handle";
    case ServiceError::Io: return "io";
    }
    return "io";
}

// Null means the string could not be read; an empty string means it was read and is empty.
Json OrNull(const std::optional<std::string> &text) { return text ? Json(*text) : Json(nullptr); }

// Null stands for settings that were not read or written. Numbers are given as they are in the
// report, with separate flags for validity, so a script can still see a value the device does not
// offer.
Json JsonSettings(const std::optional<ConfigurationReport> &report)
{
    if (!report)
        return nullptr;
    const std::uint8_t width = (*report)[ReportOffset::PulseWidth];
    const std::uint8_t ratio = (*report)[ReportOffset::EncoderRatio];
    // A default Json is null and becomes an object at the first key. Keys keep the order in which
    // they are added here.
    Json settings;
    settings["pulse_width_ms"] = width;
    settings["pulse_width_valid"] = IsValidPulseWidthMs(width);
    settings["encoder_ratio"] = ratio;
    settings["encoder_ratio_text"] = "1 : " + std::to_string(ratio);
    settings["encoder_ratio_valid"] = IsValidEncoderRatio(ratio);
    settings["report"] = *report;
    return settings;
}

} // namespace

// No service was involved, so the reason stays empty and JSON shows it as null.
Failure UsageFailure(const std::string &message) { return {ExitUsage, "usage", "", message}; }

Failure DeviceFailure(const std::string &what, ServiceError error)
{
    return {ExitDeviceError, "device_error", ReasonName(error), what + ": " + Describe(error)};
}

Failure OpenFailure(const Interface &iface)
{
    // Denied access gets an exit code of its own, apart from other device errors, so a script can
    // tell a rights problem from a failing unit.
    if (iface.OpenError == ServiceError::AccessDenied)
        return {ExitAccessDenied, "access_denied", ReasonName(iface.OpenError), "cannot open " + iface.Path + ": permission denied"};
    return DeviceFailure("cannot open " + iface.Path, iface.OpenError);
}

void Outcome::Fail(const Failure &failure)
{
    if (!Error)
        Error = failure;
}

void Outcome::FailWorst(const Failure &failure)
{
    // The comparison is strict, so with exits 2, 5 and 5 the second failure is kept and the third
    // is ignored. This makes the numeric order of the exit codes their order of seriousness.
    if (!Error || failure.Exit > Error->Exit)
        Error = failure;
}

// ---------------------------------------------------------------- text

// Device strings and paths come from outside: control characters would steer
// the terminal, so text output shows them as the window does. JSON escapes them.
std::string Printable(const std::string &text) { return ReplaceControlCharacters(text); }

std::string Quoted(const std::string &text)
{
    // Control characters are replaced first, then quotes and backslashes escaped: a"b\c comes out
    // as "a\"b\\c". Going byte by byte cannot split a UTF-8 character, whose multi-byte sequences
    // hold no ASCII bytes.
    std::string quoted = "\"";
    for (const char c : Printable(text)) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string SettingChange(const std::string &before, const std::string &after)
{
    // Compares the formatted texts, not the report bytes, so both sides must come from the same
    // formatter.
    return before == after ? after + " (unchanged)" : before + " -> " + after;
}

// An empty string that was read prints as empty; "(unknown)" is kept for one that could not be
// read.
std::string OrUnknown(const std::optional<std::string> &text) { return text ? Printable(*text) : "(unknown)"; }

std::string Heading(const Interface &iface)
{
    std::string heading = Printable(iface.Path);
    if (iface.SerialNumber && !iface.SerialNumber->empty())
        heading += "  serial " + Printable(*iface.SerialNumber);
    return heading;
}

void PrintField(std::ostream &out, const std::string &name, const std::string &value)
{
    // Values line up in one column; a longer name still gets a space.
    constexpr std::size_t Column = 16;
    // After the indent of 4, "pulse width" (11 characters) gets 5 spaces and "report written" (14)
    // gets 2, so both values start at the same place. A name of 16 or more gets one space and
    // pushes its value right.
    out << "    " << name << std::string(name.size() < Column ? Column - name.size() : 1, ' ') << value << "\n";
}

std::string Hex4(std::uint16_t value)
{
    // Four digits at most plus the terminator fit in the buffer. Leading zeros are kept, so 0x5f3
    // gives "05f3".
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

std::string ReportHex(const ConfigurationReport &report)
{
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < report.size(); ++i) {
        std::snprintf(byte, sizeof byte, "%02x", report[i]);
        // The separator goes before each byte but the first, so bytes 0, 75 and 4 give "00 4b 04"
        // with no trailing space.
        text += (i ? " " : "") + std::string(byte);
    }
    return text;
}

std::string PulseWidthText(std::uint8_t value)
{
    // The number is shown even when it is not valid, followed by the note. std::to_string matters
    // here: appended directly, the byte would be taken as a character.
    std::string text = std::to_string(value) + " ms";
    if (!IsValidPulseWidthMs(value))
        text += " (not a pulse width the device offers)";
    return text;
}

std::string RatioText(std::uint8_t value)
{
    // The test is for the presence of an index, not its value, so index 0 counts as a known ratio.
    if (const auto index = DecodeEncoderRatio(value))
        return EncoderRatioItemText(*index);
    return "1 : " + std::to_string(value) + " (not a ratio the device offers)";
}

void PrintError(std::ostream &err, const std::string &message)
{
    // Messages can hold device paths, so they are filtered like any other device text.
    err << ProgramName << ": " << Printable(message) << "\n";
}

void PrintInterface(std::ostream &out, const Interface &iface)
{
    out << Printable(iface.Path) << "\n";
    PrintField(out, "vendor:product", Hex4(iface.VendorId()) + ":" + Hex4(iface.ProductId()));
    PrintField(out, "version", iface.AttributesRead ? VersionText(iface.Attributes.VersionNumber) : "(unknown)");
    PrintField(out, "manufacturer", OrUnknown(iface.Manufacturer));
    PrintField(out, "product", OrUnknown(iface.Product));
    PrintField(out, "serial number", OrUnknown(iface.SerialNumber));
    // Reflects whether the handle is open at this moment, so print before the interface is closed;
    // afterwards it would read as "no".
    PrintField(out, "can be opened", iface.IsOpen() ? std::string("yes") : "no: " + std::string(Describe(iface.OpenError)));
}

void PrintSettings(std::ostream &out, const Interface &iface, const ConfigurationReport &report, bool raw)
{
    out << Heading(iface) << "\n";
    PrintField(out, "pulse width", PulseWidthText(report[ReportOffset::PulseWidth]));
    PrintField(out, "encoder ratio", RatioText(report[ReportOffset::EncoderRatio]));
    if (raw)
        PrintField(out, "report", ReportHex(report));
}

void PrintWrite(std::ostream &out, const DeviceOutcome &outcome, bool raw)
{
    // Needs a write that ran to its end: Settings and ReadBack are dereferenced unchecked, and so
    // is Written when raw is set.
    const ConfigurationReport &before = *outcome.Settings;
    const ConfigurationReport &after = *outcome.ReadBack;
    out << Heading(*outcome.Device) << "\n";
    PrintField(out, "pulse width",
               SettingChange(PulseWidthText(before[ReportOffset::PulseWidth]), PulseWidthText(after[ReportOffset::PulseWidth])));
    PrintField(out, "encoder ratio",
               SettingChange(RatioText(before[ReportOffset::EncoderRatio]), RatioText(after[ReportOffset::EncoderRatio])));
    if (raw) {
        PrintField(out, "report before", ReportHex(before));
        PrintField(out, "report written", ReportHex(*outcome.Written));
        PrintField(out, "report after", ReportHex(after));
    }
    // Shows the flag the caller set; nothing is compared here. Capitals make a failed check stand
    // out.
    PrintField(out, "verified", outcome.Verified ? "yes" : "NO");
}

// ---------------------------------------------------------------- JSON

Json JsonFailure(const std::optional<Failure> &failure)
{
    // The "error" key is thus present in the output even on success, with null as its value.
    if (!failure)
        return nullptr;
    Json json;
    json["code"] = failure->Code;
    json["reason"] = failure->Reason.empty() ? Json(nullptr) : Json(failure->Reason);
    json["message"] = failure->Message;
    return json;
}

Json JsonDevice(const DeviceOutcome &outcome, bool withSettings, bool withWrite)
{
    const Interface &iface = *outcome.Device;
    Json json;
    json["path"] = iface.Path;
    json["vendor_id"] = Hex4(iface.VendorId());
    json["product_id"] = Hex4(iface.ProductId());
    json["version"] = iface.AttributesRead ? Json(VersionText(iface.Attributes.VersionNumber)) : Json(nullptr);
    json["manufacturer"] = OrNull(iface.Manufacturer);
    json["product"] = OrNull(iface.Product);
    json["serial_number"] = OrNull(iface.SerialNumber);
    // As in the text listing, this is the state of the handle now, so the object must be built
    // while the session still holds the interface open.
    json["openable"] = iface.IsOpen();
    json["error"] = JsonFailure(outcome.Error);
    // Without withSettings the key is left out altogether, whereas a null value says that settings
    // were wanted but not obtained. The write fields follow the same rule.
    if (withSettings)
        json["settings"] = JsonSettings(outcome.Settings);
    if (withWrite) {
        json["written"] = JsonSettings(outcome.Written);
        json["read_back"] = JsonSettings(outcome.ReadBack);
        json["verified"] = outcome.Verified;
    }
    return json;
}

Json JsonOutcome(const Outcome &outcome)
{
    Json json;
    json["command"] = outcome.Command.empty() ? Json(nullptr) : Json(outcome.Command);
    json["exit_code"] = outcome.Exit();
    json["error"] = JsonFailure(outcome.Error);
    // Set to an array explicitly, so that no devices gives [] and not null.
    json["devices"] = Json::array();
    // "list" leaves out the settings, and only "set" adds what was written and read back.
    for (const DeviceOutcome &device : outcome.Devices)
        json["devices"].push_back(JsonDevice(device, outcome.Command != "list", outcome.Command == "set"));
    return json;
}

void PrintJson(std::ostream &out, const Json &document)
{
    // Arguments echoed in messages need not be UTF-8: anything malformed
    // becomes U+FFFD, so the line always parses. Flushed: a script reading a
    // pipe (watch) gets each line as it happens.
    out << document.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
}

} // namespace zidovizez::cli
