// The commands of zidovizez-cli.
//
// Every command scans once, the way the window does (same services, same match
// rule), opens each matching interface it is handed and keeps it open until the
// command ends, so what it shows, reads and writes is the interface it
// examined, never one that took its node in between. The settings travel in the
// device's configuration report (configuration_report.h); a write sends back
// bytes 3 to 8 exactly as the device gave them.
#include "cli.h"

#include "configuration_report.h"
#include "device_match.h"
#include "device_strings.h"
#include "display_text.h"
#include "hid_services.h"
#include "interface_scan.h"
#include "link_state.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <sstream>

namespace zidovizez::cli {

namespace {

constexpr char ProgramName[] = "zidovizez-cli";

// ---------------------------------------------------------------- arguments

struct Options {
    // Holds the first bare word as typed until the command check near the end of ParseArguments,
    // so after a complaint it may be a name no command has.
    std::string Command;
    bool Json = false;
    bool Raw = false;
    bool Help = false;
    bool Version = false;
    std::optional<std::string> Serial;
    std::optional<std::string> Path;
    std::optional<int> PulseWidthMs;
    std::optional<int> EncoderRatio;
};

// Digits only: "50ms", "+50" or " 50" are not numbers a script meant.
std::optional<int> ParseNumber(const std::string &text)
{
    // The cap of six digits keeps the result at 999999 or less, within an int, and an empty text
    // is no number rather than 0.
    if (text.empty() || text.size() > 6)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "3" or, as the window writes it, "1:3" / "1 : 3".
std::optional<int> ParseRatio(const std::string &text)
{
    std::string compact;
    for (char c : text) {
        if (c != ' ')
            compact += c;
    }
    // "1:3" leaves "3", and a plain "3" passes untouched. For an empty text the comparison simply
    // fails, and ParseNumber then refuses it.
    if (compact.compare(0, 2, "1:") == 0)
        compact.erase(0, 2);
    return ParseNumber(compact);
}

std::string AllowedPulseWidths()
{
    std::string list;
    // The separator goes before each entry but the first, so the list neither starts nor ends with
    // a comma.
    for (int index = 0; index < PulseWidthCount; ++index)
        list += (index ? ", " : "") + std::to_string(EncodePulseWidth(index));
    return list;
}

std::string AllowedRatios()
{
    std::string list;
    for (int index = 0; index < EncoderRatioCount; ++index)
        list += (index ? ", " : "") + std::to_string(EncodeEncoderRatio(index));
    return list;
}

// Fills options from args; returns the complaint when they make no sense.
std::optional<std::string> ParseArguments(const std::vector<std::string> &args, Options &options)
{
    std::optional<std::string> pulseWidthText, ratioText;
    // An index is used rather than a range loop because an option with a separate value also
    // consumes the argument after it.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "-h" || arg == "--help") {
            options.Help = true;
            continue;
        }
        // Takes everything that is not a long option: "-x" and a lone "--" are refused as unknown,
        // the first bare word becomes the command and a second one is a complaint.
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0 || arg == "--") {
            if (!arg.empty() && arg[0] == '-')
                return "unknown option '" + arg + "'";
            if (!options.Command.empty())
                return "unexpected argument '" + arg + "'";
            options.Command = arg;
            continue;
        }
        // Splits at the first equals sign only, so "--serial=A=B" gives the name "serial" (from
        // position 2, six characters) and the value "A=B".
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        std::optional<std::string> inlineValue;
        if (equals != std::string::npos)
            inlineValue = arg.substr(equals + 1);

        // Finds where the flag is stored; a null pointer means the name is no flag and falls
        // through to the options that take a value.
        bool *flag = name == "json" ? &options.Json
                   : name == "raw" ? &options.Raw
                   : name == "version" ? &options.Version
                   : nullptr;
        if (flag) {
            if (inlineValue)
                return "--" + name + " takes no value";
            *flag = true;
            continue;
        }
        // The two setting values go to local texts, so that the range checks at the end can quote
        // them as typed; serial and path go straight into options.
        std::optional<std::string> *value = name == "serial" ? &options.Serial
                                          : name == "path" ? &options.Path
                                          : name == "pulse-width" ? &pulseWidthText
                                          : name == "ratio" ? &ratioText
                                          : nullptr;
        if (!value)
            return "unknown option '--" + name + "'";
        // Checked before the value is fetched, so a repeated option is refused whether or not the
        // second use has a value.
        if (*value)
            return "--" + name + " given twice";
        if (!inlineValue) {
            if (i + 1 == args.size())
                return "--" + name + " needs a value";
            // The next argument is the value as it stands, even when it begins with a dash.
            // Advancing i keeps the loop from reading it again as an option or a command.
            inlineValue = args[++i];
        }
        if (inlineValue->empty())
            return "--" + name + " needs a value";
        *value = *inlineValue;
    }

    // Skips the checks on the command and its options, so "set --help" works without any settings.
    // Complaints raised inside the loop still come first.
    if (options.Help || options.Version)
        return std::nullopt;
    if (options.Command.empty())
        return std::string("no command given (list, get or set)");
    if (options.Command == "help") {
        options.Help = true;
        return std::nullopt;
    }
    // Only list, get and set remain after this, which RunCli relies on when it treats anything but
    // list and get as set.
    if (options.Command != "list" && options.Command != "get" && options.Command != "set")
        return "unknown command '" + options.Command + "' (list, get or set)";

    // The following checks settle which options go together before any value is looked at, so "get
    // --ratio 99" is told about the command, not about the number.
    if (options.Command != "set" && (pulseWidthText || ratioText))
        return std::string("--pulse-width and --ratio belong to the set command");
    if (options.Command == "list" && options.Raw)
        return std::string("--raw belongs to the get and set commands");
    if (options.Command == "set" && !pulseWidthText && !ratioText)
        return std::string("set needs --pulse-width MS, --ratio N or both");

    if (pulseWidthText) {
        options.PulseWidthMs = ParseNumber(*pulseWidthText);
        // The optional is tested first because the range check dereferences it. A refused number
        // stays in options, which is harmless only while the caller stops at the complaint.
        if (!options.PulseWidthMs || !IsValidPulseWidthMs(*options.PulseWidthMs))
            return "--pulse-width " + *pulseWidthText + ": a pulse width must be " +
                   std::to_string(PulseWidthMinMs) + " to " + std::to_string(PulseWidthMaxMs) +
                   " ms in steps of " + std::to_string(PulseWidthStepMs) + "; allowed: " + AllowedPulseWidths();
    }
    if (ratioText) {
        options.EncoderRatio = ParseRatio(*ratioText);
        if (!options.EncoderRatio || !IsValidEncoderRatio(*options.EncoderRatio))
            return "--ratio " + *ratioText + ": an encoder ratio must be 1 to " + std::to_string(EncoderRatioMax) +
                   " (for 1 : 1 to 1 : " + std::to_string(EncoderRatioMax) + "); allowed: " + AllowedRatios();
    }
    return std::nullopt;
}

std::string Utf8(const std::u16string &text)
{
    // The decoder takes its length in bytes, hence the factor: 4 UTF-16 units are passed as 8
    // bytes.
    return ToUtf8(DecodeStringWindow(text.data(), text.size() * sizeof(char16_t)));
}

// The ids of this build, as the scan matches them.
std::string MatchTextUtf8() { return Utf8(DeviceMatchText()); }

void PrintHelp(std::ostream &out)
{
    out << "Usage: " << ProgramName << " COMMAND [OPTIONS]\n"
        << "\n"
        << "Reads and writes the settings of the Model 5318: the HID interfaces whose path\n"
        << "contains " << MatchTextUtf8() << ".\n"
        << "\n"
        << "Commands:\n"
        << "  list                 every matching HID interface: path, ids, version, strings,\n"
        << "                       and whether it can be opened (and why not)\n"
        << "  get                  the current settings: pulse width and encoder ratio\n"
        << "  set                  writes new settings, then reads them back to verify\n"
        << "\n"
        << "Options:\n"
        << "  --pulse-width MS     (set) " << PulseWidthMinMs << " to " << PulseWidthMaxMs << " in steps of "
        << PulseWidthStepMs << "\n"
        << "  --ratio N            (set) encoder ratio 1 : N, N from 1 to " << EncoderRatioMax << "\n"
        << "  --serial S           only the device with serial number S\n"
        << "  --path P             only the interface with path P, as list shows it\n"
        << "  --raw                (get, set) also the report's 9 bytes in hexadecimal\n"
        << "  --json               one JSON document on standard output\n"
        << "  -h, --help           this text\n"
        << "  --version            the program's version\n"
        << "\n"
        << "set changes only the settings given; the device's other bytes go back as read.\n"
        << "With several devices, set needs --serial or --path.\n"
        << "\n"
        << "Exit status:\n"
        << "  0 success              2 bad arguments (nothing written)\n"
        << "  3 no device            4 permission denied (see the advice printed)\n"
        << "  5 device error         6 the device does not hold what was written\n"
        << "  7 several devices match; choose one with --serial or --path\n"
        << "\n"
        << "See " << ProgramName << "(1).\n";
}

// ---------------------------------------------------------------- devices

struct Interface {
    std::u16string WidePath;
    // UTF-8 form of the path: the one printed, compared with --path and used in messages.
    std::string Path;
    // Copies of an Interface share this handle and none of them closes it; that is left to the
    // Session holding the list.
    FileHandle Handle = InvalidHandleValue;
    // Means something only while Handle is invalid; it then says why the open failed.
    ServiceError OpenError = ServiceError::None;
    // Attributes may be used only when this is true; VendorOf and ProductOf make that check for
    // the ids.
    bool AttributesRead = false;
    HidAttributes Attributes;
    // An empty optional means the interface was not opened or the query failed, and becomes null
    // in JSON. An empty string means the query succeeded with no text.
    std::optional<std::string> Manufacturer;
    std::optional<std::string> Product;
    std::optional<std::string> SerialNumber;

    bool IsOpen() const { return Handle != InvalidHandleValue; }
};

// Takes the query as a pointer to member, so the three device strings share one buffer size, one
// decoding and one way of failing.
std::optional<std::string> QueryString(bool (HidServices::*query)(FileHandle, void *, std::uint32_t), FileHandle handle)
{
    // A fresh window per query: a failed query must not show the string before.
    std::uint8_t window[StringWindowSize] = {};
    if (!(Services().*query)(handle, window, StringWindowSize))
        return std::nullopt;
    return ToUtf8(DecodeStringWindow(window, StringWindowSize));
}

// Opens one interface and gathers what can be learned without touching its settings. A failed
// query leaves its own field unset and the rest is still read; only a failed open ends the work
// early.
Interface Examine(const std::u16string &path)
{
    HidServices &hid = Services();
    Interface device;
    device.WidePath = path;
    device.Path = Utf8(path);
    // Asks for both rights even when the command only lists or reads, so "can be opened" in the
    // list also speaks for a later set. Sharing both ways lets other programs hold the interface
    // open at the same time.
    device.Handle = hid.CreateFileW(path.c_str(), GenericRead | GenericWrite, FileShareRead | FileShareWrite,
                                    OpenExisting, FileAttributeNormal);
    if (!device.IsOpen()) {
        // Taken straight after the failed open, before another service call can put its own result
        // there.
        device.OpenError = hid.LastError();
        return device;
    }
    // HidD_GetAttributes expects the caller to fill in the structure's size beforehand.
    device.Attributes.Size = sizeof(HidAttributes);
    device.AttributesRead = hid.HidD_GetAttributes(device.Handle, device.Attributes);
    device.SerialNumber = QueryString(&HidServices::HidD_GetSerialNumberString, device.Handle);
    device.Manufacturer = QueryString(&HidServices::HidD_GetManufacturerString, device.Handle);
    device.Product = QueryString(&HidServices::HidD_GetProductString, device.Handle);
    return device;
}

// All matching interfaces of one scan, open where they could be opened; each
// handle is closed exactly once, when the command is done.
class Session {
public:
    Session()
    {
        // The only place that adds to Interfaces. Pointers to its elements are handed out after
        // construction, so no later growth can move what they point to.
        ForEachMatchingInterface([this](const std::u16string &path) { Interfaces.push_back(Examine(path)); });
    }
    ~Session()
    {
        for (Interface &device : Interfaces) {
            if (device.IsOpen())
                Services().CloseHandle(device.Handle);
        }
    }
    // A copy would hold the same handles, and both destructors would close them.
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    std::vector<Interface> Interfaces;
};

// Needs an open interface. The caller's report changes only on success, so a failed read leaves no
// half-filled bytes in it.
bool ReadReport(const Interface &device, ConfigurationReport &report)
{
    ConfigurationReport read{}; // byte 0, the report ID, is 0
    if (!Services().HidD_GetFeature(device.Handle, read.data(), ConfigurationReportSize))
        return false;
    report = read;
    return true;
}

bool WriteReport(const Interface &device, ConfigurationReport report)
{
    // Works on the by-value copy, so the caller's report keeps its own first byte. The HID call
    // takes the report ID from this byte.
    report[ReportOffset::ReportId] = 0;
    return Services().HidD_SetFeature(device.Handle, report.data(), ConfigurationReportSize);
}

// ---------------------------------------------------------------- outcomes

struct Failure {
    // The default is success, so whoever builds a Failure has to set a code; the helpers below and
    // the literals in the commands do.
    int Exit = ExitOk;
    std::string Code;   // stable name of the exit code
    std::string Reason; // what the services said, when they said something
    std::string Message;
};

// Gives the fixed words for "reason" in the JSON output. With no default label, a compiler can
// warn about a missing enumerator, and the last return covers a value outside the enumeration.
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

Failure UsageFailure(const std::string &message) { return {ExitUsage, "usage", "", message}; }

// Joins what was attempted with the service's own description, and keeps the error as a separate
// reason for programs to read.
Failure DeviceFailure(const std::string &what, ServiceError error)
{
    return {ExitDeviceError, "device_error", ReasonName(error), what + ": " + Describe(error)};
}

// For an interface whose open failed. Lack of rights has an exit code of its own, since the user
// can put it right by following the advice; other causes count as device errors.
Failure OpenFailure(const Interface &device)
{
    if (device.OpenError == ServiceError::AccessDenied)
        return {ExitAccessDenied, "access_denied", ReasonName(device.OpenError),
                "cannot open " + device.Path + ": permission denied"};
    return DeviceFailure("cannot open " + device.Path, device.OpenError);
}

// The optional reports show how far a set came: Settings without Written means the write failed,
// and Written without ReadBack means the second read did.
struct DeviceOutcome {
    // Points into the Session's list, so it must not be followed once the session has ended.
    const Interface *Device = nullptr;
    std::optional<ConfigurationReport> Settings; // as read (get), or before the write (set)
    std::optional<ConfigurationReport> Written;
    std::optional<ConfigurationReport> ReadBack;
    // Stays false until the report read back agrees with the one written, so a set that stopped
    // early also shows false.
    bool Verified = false;
    std::optional<Failure> Error;
};

struct Outcome {
    std::string Command;
    std::vector<DeviceOutcome> Devices;
    std::optional<Failure> Error; // the first failure: it sets the exit code
    // Interfaces that could not be opened for lack of rights: advice follows.
    std::optional<std::string> DeniedPath;

    int Exit() const { return Error ? Error->Exit : ExitOk; }
    void Fail(const Failure &failure)
    {
        // Later failures are kept with their devices but do not change the exit code: if the first
        // interface is denied and the second has a read error, the command exits with the
        // access-denied code.
        if (!Error)
            Error = failure;
    }
};

// ---------------------------------------------------------------- formatting

std::string Hex4(std::uint16_t value)
{
    // Four digits and the terminator need five characters, and a 16-bit value cannot need more;
    // 0x12 becomes "0012".
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// As the window shows it: high byte "." low byte, lower-case hexadecimal.
std::string VersionText(std::uint16_t version)
{
    // The low byte is not padded, so 0x0105 reads "1.5" and 0x0110 reads "1.10".
    char text[8];
    std::snprintf(text, sizeof text, "%x.%x", static_cast<unsigned>(version >> 8), static_cast<unsigned>(version & 0xFF));
    return text;
}

std::string ReportHex(const ConfigurationReport &report)
{
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < report.size(); ++i) {
        // Two digits for each byte, so 5 appears as "05" and the columns of several reports line
        // up.
        std::snprintf(byte, sizeof byte, "%02x", report[i]);
        text += (i ? " " : "") + std::string(byte);
    }
    return text;
}

// An interface that was not opened still gets ids: the scan matched its path on the ids of this
// build, so those stand in.
std::uint16_t VendorOf(const Interface &device) { return device.AttributesRead ? device.Attributes.VendorID : VendorId; }
std::uint16_t ProductOf(const Interface &device) { return device.AttributesRead ? device.Attributes.ProductID : ProductId; }

// The byte comes from the device and may be a value it should not hold; it is shown with a remark
// rather than hidden or treated as an error.
std::string PulseWidthText(std::uint8_t value)
{
    std::string text = std::to_string(value) + " ms";
    if (!IsValidPulseWidthMs(value))
        text += " (not a pulse width the device offers)";
    return text;
}

std::string RatioText(std::uint8_t value)
{
    // Only a ratio in the table has an index and so the window's wording; another byte is printed
    // as it is, with a remark.
    if (const auto index = DecodeEncoderRatio(value))
        return EncoderRatioItemText(*index);
    return "1 : " + std::to_string(value) + " (not a ratio the device offers)";
}

// Device strings and paths come from outside: control characters would steer
// the terminal, so text output shows them as the window does. JSON escapes them.
std::string Printable(const std::string &text) { return ReplaceControlCharacters(text); }

std::string OrUnknown(const std::optional<std::string> &text) { return text ? Printable(*text) : "(unknown)"; }

std::string Heading(const Interface &device)
{
    std::string heading = Printable(device.Path);
    // An unknown and an empty serial number both leave the heading with the path alone.
    if (device.SerialNumber && !device.SerialNumber->empty())
        heading += "  serial " + Printable(*device.SerialNumber);
    return heading;
}

void PrintField(std::ostream &out, const char *name, const std::string &value)
{
    // Pads the name to 16 columns: "version" has 7 characters and gets 9 spaces. A name longer
    // than 16 would make the unsigned subtraction wrap round to a huge count.
    out << "    " << name << std::string(16 - std::string(name).size(), ' ') << value << "\n";
}

// Length of the well-formed UTF-8 sequence at text[i], or 0.
std::size_t Utf8SequenceLength(const std::string &text, std::size_t i)
{
    const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    // The first byte fixes the length: 0xC3 starts two bytes, 0xE2 three. Continuation bytes (0x80
    // to 0xBF), 0xC0, 0xC1 and those above 0xF4 cannot start a sequence and give 0.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    // Has to come before the bytes are looked at, as a sequence cut off by the end of the text
    // would be read past it.
    if (length == 0 || i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    }
    // Overlong forms, surrogates and points past U+10FFFF.
    const unsigned char second = length > 1 ? byte(i + 1) : 0;
    // The second byte is enough to decide: ED A0 80 would be the surrogate U+D800, and F4 90 80 80
    // would be U+110000.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

// Device strings arrive as valid UTF-8, but arguments echoed in messages may
// not be: anything malformed becomes U+FFFD, so the document always parses.
std::string JsonString(const std::string &text)
{
    std::string json = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        const std::size_t length = Utf8SequenceLength(text, i);
        // Skips one byte, not the length the lead byte announced, so valid text after a broken
        // sequence is kept. A cut-off E2 82 therefore becomes two replacement characters.
        if (length == 0) {
            json += "\\ufffd";
            ++i;
            continue;
        }
        // The checks below look at the first byte only. That is enough, because the characters
        // that need escaping are single bytes, and longer sequences start at 0xC2 or above.
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (u < 0x20 || u == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            json += escaped;
        } else {
            json.append(text, i, length);
        }
        i += length;
    }
    return json + "\"";
}

// Keeps "not known" (null) apart from "known to be empty", which comes out as a pair of quotes.
std::string JsonString(const std::optional<std::string> &text) { return text ? JsonString(*text) : "null"; }

std::string JsonFailure(const std::optional<Failure> &failure)
{
    if (!failure)
        return "null";
    // A failure that no service reported, such as a bad argument, has an empty Reason and gets
    // null.
    return "{\"code\":" + JsonString(failure->Code) + ",\"reason\":" +
           (failure->Reason.empty() ? std::string("null") : JsonString(failure->Reason)) +
           ",\"message\":" + JsonString(failure->Message) + "}";
}

std::string JsonSettings(const std::optional<ConfigurationReport> &report)
{
    if (!report)
        return "null";
    // The values are given as stored, with a flag beside each that says whether the device offers
    // it, so a reader of the JSON is not left without an unusual one.
    const std::uint8_t width = (*report)[ReportOffset::PulseWidth];
    const std::uint8_t ratio = (*report)[ReportOffset::EncoderRatio];
    std::string bytes;
    for (std::size_t i = 0; i < report->size(); ++i)
        bytes += (i ? "," : "") + std::to_string((*report)[i]);
    return "{\"pulse_width_ms\":" + std::to_string(width) + ",\"pulse_width_valid\":" +
           (IsValidPulseWidthMs(width) ? "true" : "false") + ",\"encoder_ratio\":" + std::to_string(ratio) +
           ",\"encoder_ratio_text\":" + JsonString("1 : " + std::to_string(ratio)) + ",\"encoder_ratio_valid\":" +
           (IsValidEncoderRatio(ratio) ? "true" : "false") + ",\"report\":[" + bytes + "]}";
}

// The keys depend on the command alone, not on how far it came: a set that failed at the first
// read still has "written" and "read_back", both null.
std::string JsonDevice(const std::string &command, const DeviceOutcome &outcome)
{
    const Interface &device = *outcome.Device;
    std::string json = "{\"path\":" + JsonString(device.Path) + ",\"vendor_id\":" + JsonString(Hex4(VendorOf(device))) +
                       ",\"product_id\":" + JsonString(Hex4(ProductOf(device))) + ",\"version\":" +
                       (device.AttributesRead ? JsonString(VersionText(device.Attributes.VersionNumber)) : "null") +
                       ",\"manufacturer\":" + JsonString(device.Manufacturer) + ",\"product\":" +
                       JsonString(device.Product) + ",\"serial_number\":" + JsonString(device.SerialNumber) +
                       ",\"openable\":" + (device.IsOpen() ? "true" : "false") +
                       ",\"error\":" + JsonFailure(outcome.Error);
    if (command == "get" || command == "set")
        json += ",\"settings\":" + JsonSettings(outcome.Settings);
    if (command == "set")
        json += ",\"written\":" + JsonSettings(outcome.Written) + ",\"read_back\":" + JsonSettings(outcome.ReadBack) +
                ",\"verified\":" + (outcome.Verified ? "true" : "false");
    return json + "}";
}

// Writes the whole document on one line. After a complaint about the arguments, the device list is
// empty and the command may be null.
void PrintJson(std::ostream &out, const Outcome &outcome)
{
    out << "{\"command\":" << (outcome.Command.empty() ? std::string("null") : JsonString(outcome.Command))
        << ",\"exit_code\":" << outcome.Exit() << ",\"error\":" << JsonFailure(outcome.Error) << ",\"devices\":[";
    for (std::size_t i = 0; i < outcome.Devices.size(); ++i)
        out << (i ? "," : "") << JsonDevice(outcome.Command, outcome.Devices[i]);
    out << "]}\n";
}

// ---------------------------------------------------------------- commands

// The interfaces the options pick, or why there are none.
std::vector<const Interface *> Select(const Session &session, const Options &options, Outcome &outcome)
{
    // Whenever the returned list is empty, outcome.Error has been set; RunCli dereferences it on
    // the strength of that. Path narrows the list first, then serial.
    std::vector<const Interface *> picked;
    if (session.Interfaces.empty()) {
        outcome.Fail({ExitNoDevice, "no_device", "",
                      "no device found: no HID interface path contains " + MatchTextUtf8() +
                          " (is the device plugged in?)"});
        return picked;
    }
    for (const Interface &device : session.Interfaces) {
        if (!options.Path || device.Path == *options.Path)
            picked.push_back(&device);
    }
    if (picked.empty()) {
        // Path has a value here: without it every interface of a non-empty session would have been
        // picked.
        outcome.Fail({ExitNoDevice, "no_device", "",
                      "--path " + *options.Path + " is not a matching HID interface; see '" + ProgramName + " list'"});
        return picked;
    }
    if (!options.Serial)
        return picked;

    std::vector<const Interface *> withSerial;
    std::vector<const Interface *> denied;
    std::string serialsFound;
    for (const Interface *device : picked) {
        // An interface that could not be opened has no serial number and so never matches.
        if (device->SerialNumber && *device->SerialNumber == *options.Serial)
            withSerial.push_back(device);
        if (device->OpenError == ServiceError::AccessDenied)
            denied.push_back(device);
        if (device->SerialNumber)
            serialsFound += (serialsFound.empty() ? "" : ", ") + Printable(*device->SerialNumber);
    }
    if (withSerial.empty() && !denied.empty()) {
        // The device asked for may well be one we may not open.
        outcome.Fail({ExitAccessDenied, "access_denied", ReasonName(ServiceError::AccessDenied),
                      "no device with serial number " + *options.Serial + " among those that could be opened; " +
                          std::to_string(denied.size()) + " matching interface(s) could not be opened: permission denied"});
        // A copy of the path, as the advice is printed after the session has gone. One denied
        // interface is enough to explain the remedy.
        outcome.DeniedPath = denied.front()->Path;
    } else if (withSerial.empty()) {
        outcome.Fail({ExitNoDevice, "no_device", "",
                      "no device has serial number " + *options.Serial +
                          (serialsFound.empty() ? std::string() : " (found: " + serialsFound + ")")});
    }
    return withSerial;
}

void PrintDeviceError(std::ostream &err, const Failure &failure)
{
    // The message may contain arguments and device paths, so control characters are replaced at
    // this one point before they reach the terminal.
    err << ProgramName << ": " << Printable(failure.Message) << "\n";
}

void RunList(const Options &options, const std::vector<const Interface *> &picked, Outcome &outcome, std::ostream &out)
{
    for (const Interface *device : picked) {
        DeviceOutcome entry;
        entry.Device = device;
        if (!device->IsOpen()) {
            entry.Error = OpenFailure(*device);
            // Keeps the first denied path only, so the advice appears once however many interfaces
            // were refused. It is printed even though the list itself succeeds.
            if (device->OpenError == ServiceError::AccessDenied && !outcome.DeniedPath)
                outcome.DeniedPath = device->Path;
        }
        outcome.Devices.push_back(entry);
        if (options.Json)
            continue;
        out << Printable(device->Path) << "\n";
        PrintField(out, "vendor:product", Hex4(VendorOf(*device)) + ":" + Hex4(ProductOf(*device)));
        PrintField(out, "version", device->AttributesRead ? VersionText(device->Attributes.VersionNumber) : "(unknown)");
        PrintField(out, "manufacturer", OrUnknown(device->Manufacturer));
        PrintField(out, "product", OrUnknown(device->Product));
        PrintField(out, "serial number", OrUnknown(device->SerialNumber));
        PrintField(out, "can be opened",
                   device->IsOpen() ? std::string("yes") : "no: " + std::string(Describe(device->OpenError)));
    }
    // Listing is the command's job: interfaces it cannot open are part of the
    // answer, not a failure of it.
}

// A device that fails does not stop the others: its error goes to err and into its own entry, and
// the loop carries on.
void RunGet(const Options &options, const std::vector<const Interface *> &picked, Outcome &outcome,
            std::ostream &out, std::ostream &err)
{
    for (const Interface *device : picked) {
        DeviceOutcome entry;
        entry.Device = device;
        ConfigurationReport report{};
        if (!device->IsOpen()) {
            entry.Error = OpenFailure(*device);
            if (device->OpenError == ServiceError::AccessDenied && !outcome.DeniedPath)
                outcome.DeniedPath = device->Path;
        } else if (!ReadReport(*device, report)) {
            // The error is fetched right after the failed read, with no other service call in
            // between.
            entry.Error = DeviceFailure("cannot read the settings of " + device->Path, Services().LastError());
        } else {
            entry.Settings = report;
        }
        // Stored before the error check, so failed devices also appear in the JSON document.
        outcome.Devices.push_back(entry);
        if (entry.Error) {
            outcome.Fail(*entry.Error);
            PrintDeviceError(err, *entry.Error);
            continue;
        }
        if (options.Json)
            continue;
        out << Heading(*device) << "\n";
        PrintField(out, "pulse width", PulseWidthText(report[ReportOffset::PulseWidth]));
        PrintField(out, "encoder ratio", RatioText(report[ReportOffset::EncoderRatio]));
        if (options.Raw)
            PrintField(out, "report", ReportHex(report));
    }
}

void RunSet(const Options &options, const std::vector<const Interface *> &picked, Outcome &outcome,
            std::ostream &out, std::ostream &err)
{
    if (picked.size() > 1) {
        // Writing to a device the user did not mean is worse than writing nothing.
        // Two interfaces of one device share its serial number: then only the path tells.
        outcome.Fail({ExitAmbiguous, "ambiguous", "",
                      std::to_string(picked.size()) + " matching interfaces" +
                          (options.Serial ? " have serial number " + *options.Serial + "; choose one with --path P"
                                          : "; choose one with --serial S or --path P") +
                          " (nothing was written)"});
        // The candidates go into the outcome without settings, so that a JSON reader also sees
        // what there is to choose from.
        for (const Interface *device : picked) {
            DeviceOutcome entry;
            entry.Device = device;
            outcome.Devices.push_back(entry);
        }
        PrintDeviceError(err, *outcome.Error);
        for (const Interface *device : picked)
            err << "    " << Heading(*device) << (device->IsOpen() ? "" : "  (cannot be opened)") << "\n";
        return;
    }

    // Relies on RunCli calling the command only with a non-empty list; together with the check
    // above, exactly one interface is left.
    const Interface &device = *picked.front();
    outcome.Devices.push_back(DeviceOutcome{});
    // A reference into the vector: nothing may be added to outcome.Devices from here on, or it
    // could dangle.
    DeviceOutcome &entry = outcome.Devices.back();
    entry.Device = &device;
    // Records a failure in the device's entry and in the outcome, then prints it. It returns
    // nothing, which lets the steps below leave with "return fail(...)".
    auto fail = [&](const Failure &failure) {
        entry.Error = failure;
        outcome.Fail(failure);
        PrintDeviceError(err, failure);
    };

    if (!device.IsOpen()) {
        if (device.OpenError == ServiceError::AccessDenied)
            outcome.DeniedPath = device.Path;
        return fail(OpenFailure(device));
    }
    ConfigurationReport before{};
    // Without the current bytes there is nothing to fill the rest of the report with, so a failed
    // read ends the command before any write.
    if (!ReadReport(device, before))
        return fail(DeviceFailure("cannot read the current settings of " + device.Path + " (nothing was written)",
                                  Services().LastError()));
    entry.Settings = before;

    // Read-modify-write: only the settings asked for change, bytes 3 to 8 go
    // back as the device gave them.
    ConfigurationReport wanted = before;
    wanted[ReportOffset::ReportId] = 0;
    // Turns the value into its index and back into the report's byte. The dereference relies on
    // ParseArguments having refused widths the device does not offer.
    if (options.PulseWidthMs)
        wanted[ReportOffset::PulseWidth] =
            EncodePulseWidth(*DecodePulseWidth(static_cast<std::uint8_t>(*options.PulseWidthMs)));
    if (options.EncoderRatio)
        wanted[ReportOffset::EncoderRatio] = EncodeEncoderRatio(*options.EncoderRatio - 1);
    if (!WriteReport(device, wanted))
        return fail(DeviceFailure("the device at " + device.Path + " did not take the new settings",
                                  Services().LastError()));
    // Set only once the write call has succeeded, so a null "written" tells that the device did
    // not take the report.
    entry.Written = wanted;

    // A write call that succeeds does not prove what the device stored, so the report is read
    // again into a fresh buffer.
    ConfigurationReport after{};
    if (!ReadReport(device, after))
        return fail(DeviceFailure("wrote the new settings to " + device.Path + " but cannot read them back",
                                  Services().LastError()));
    entry.ReadBack = after;

    // Compares the two settings only; a difference in the other bytes does not make the check
    // fail. Both are compared even if only one was asked for, since both were sent.
    std::string differences;
    if (after[ReportOffset::PulseWidth] != wanted[ReportOffset::PulseWidth])
        differences += "pulse width reads " + std::to_string(after[ReportOffset::PulseWidth]) + " ms, " +
                       std::to_string(wanted[ReportOffset::PulseWidth]) + " ms was written";
    if (after[ReportOffset::EncoderRatio] != wanted[ReportOffset::EncoderRatio])
        differences += std::string(differences.empty() ? "" : "; ") + "encoder ratio reads 1 : " +
                       std::to_string(after[ReportOffset::EncoderRatio]) + ", 1 : " +
                       std::to_string(wanted[ReportOffset::EncoderRatio]) + " was written";
    entry.Verified = differences.empty();

    if (!options.Json) {
        // Compares the texts before the write and after the read-back, so the line shows what the
        // device now holds, not what was asked for.
        auto change = [](const std::string &from, const std::string &to) {
            return from == to ? to + " (unchanged)" : from + " -> " + to;
        };
        out << Heading(device) << "\n";
        PrintField(out, "pulse width",
                   change(PulseWidthText(before[ReportOffset::PulseWidth]), PulseWidthText(after[ReportOffset::PulseWidth])));
        PrintField(out, "encoder ratio",
                   change(RatioText(before[ReportOffset::EncoderRatio]), RatioText(after[ReportOffset::EncoderRatio])));
        if (options.Raw) {
            PrintField(out, "report before", ReportHex(before));
            PrintField(out, "report written", ReportHex(wanted));
            PrintField(out, "report after", ReportHex(after));
        }
        PrintField(out, "verified", entry.Verified ? "yes" : "NO");
    }
    // Comes after the printed fields, so the user sees the values read back as well as the
    // complaint, and the exit code changes to the not-verified one.
    if (!entry.Verified)
        fail({ExitNotVerified, "not_verified", "",
              "the device at " + device.Path + " does not hold what was written: " + differences});
}

} // namespace

// Complaints, help and version are dealt with before a Session exists, so none of them opens a
// device. Otherwise the session is scanned, Select narrows it and one command fills the outcome,
// from which the JSON and the exit code are taken.
int RunCli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    Options options;
    Outcome outcome;
    if (const auto complaint = ParseArguments(args, options)) {
        // The parser stops at the first complaint and may not have reached a later --json, so the
        // words are searched again to answer in the form asked for.
        for (const std::string &arg : args)
            options.Json = options.Json || arg == "--json";
        // Only a known command is named in the JSON; a mistyped one leaves this empty and is
        // printed as null.
        outcome.Command = options.Command == "list" || options.Command == "get" || options.Command == "set"
                              ? options.Command
                              : std::string();
        outcome.Fail(UsageFailure(*complaint));
        err << ProgramName << ": " << Printable(*complaint) << "\n"
            << "Try '" << ProgramName << " --help'.\n";
        if (options.Json)
            PrintJson(out, outcome);
        return outcome.Exit();
    }
    // With both flags given, help wins and the version is not printed.
    if (options.Help) {
        PrintHelp(out);
        return ExitOk;
    }
    if (options.Version) {
        out << ProgramName << " " << ZIDOVIZEZ_VERSION << "\n";
        return ExitOk;
    }

    outcome.Command = options.Command;
    {
        Session session;
        const std::vector<const Interface *> picked = Select(session, options, outcome);
        if (!picked.empty()) {
            if (options.Command == "list")
                RunList(options, picked, outcome, out);
            else if (options.Command == "get")
                RunGet(options, picked, outcome, out, err);
            else
                RunSet(options, picked, outcome, out, err);
        } else {
            // Select has set the error whenever it picks nothing.
            PrintDeviceError(err, *outcome.Error);
        }
        // Written before the session closes the interfaces: the outcome points into it.
        if (options.Json)
            PrintJson(out, outcome);
    }
    // The session is closed by now and the device pointers in the outcome are dead; only its own
    // copies, such as this path and the exit code, are used from here.
    if (outcome.DeniedPath)
        err << AccessDeniedAdvice(*outcome.DeniedPath);
    return outcome.Exit();
}

} // namespace zidovizez::cli
