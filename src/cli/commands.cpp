// The commands of zidovizez-cli.
//
// Every command scans once, the way the window does (same services, same match
// rule), opens each matching interface it is handed and keeps it open until the
// command ends, so what it shows, reads and writes is the interface it
// examined, never one that took its node in between. The settings travel in the
// device's configuration report (configuration_report.h); a write sends back
// bytes 3 to 8 exactly as the device gave them. watch scans again each time
// the platform says devices came or went.
#include "cli.h"

#include "arguments.h"
#include "device_events.h"
#include "device_session.h"
#include "device_strings.h"
#include "output.h"

#include <algorithm>
#include <ostream>
#include <set>

namespace zidovizez::cli {

namespace {

void PrintDeviceError(std::ostream &err, const Failure &failure) { PrintError(err, failure.Message); }

// The interfaces the options pick, or why there are none.
std::vector<const Interface *> Select(const Session &session, const Options &options, Outcome &outcome)
{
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
        if (device->SerialNumber && *device->SerialNumber == *options.Serial)
            withSerial.push_back(device);
        if (device->OpenError == ServiceError::AccessDenied)
            denied.push_back(device);
        if (device->SerialNumber)
            serialsFound += (serialsFound.empty() ? "" : ", ") + Printable(*device->SerialNumber);
    }
    if (withSerial.empty() && !denied.empty()) {
        // The device asked for may well be one we may not open.
        outcome.Fail({ExitAccessDenied, "access_denied", "access_denied",
                      "no device with serial number " + *options.Serial + " among those that could be opened; " +
                          std::to_string(denied.size()) + " matching interface(s) could not be opened: permission denied"});
        outcome.DeniedPath = denied.front()->Path;
    } else if (withSerial.empty()) {
        outcome.Fail({ExitNoDevice, "no_device", "",
                      "no device has serial number " + *options.Serial +
                          (serialsFound.empty() ? std::string() : " (found: " + serialsFound + ")")});
    }
    return withSerial;
}

// An interface that cannot be opened: its outcome, and advice if it is a matter of rights.
DeviceOutcome Unopened(const Interface &device, Outcome &outcome)
{
    DeviceOutcome entry;
    entry.Device = &device;
    entry.Error = OpenFailure(device);
    if (device.OpenError == ServiceError::AccessDenied && !outcome.DeniedPath)
        outcome.DeniedPath = device.Path;
    return entry;
}

// The settings of one device, read from the first of its interfaces that
// answers (a device with several may carry the report on one only).
DeviceOutcome ReadDevice(const Device &device, Outcome &outcome, bool beforeWrite = false)
{
    std::optional<DeviceOutcome> firstFailure;
    for (const Interface *candidate : device) {
        DeviceOutcome entry;
        entry.Device = candidate;
        ConfigurationReport report{};
        if (!candidate->IsOpen())
            entry = Unopened(*candidate, outcome);
        else if (!ReadSettings(*candidate, report))
            entry.Error = DeviceFailure(beforeWrite ? "cannot read the current settings of " + candidate->Path +
                                                          " (nothing was written)"
                                                    : "cannot read the settings of " + candidate->Path,
                                        Services().LastError());
        else {
            entry.Settings = report;
            return entry;
        }
        if (!firstFailure)
            firstFailure = entry;
    }
    return *firstFailure;
}

// Read-modify-write of one device, then read back: only the settings asked
// for change, bytes 3 to 8 go back as the device gave them. A device whose
// read fails is never written.
DeviceOutcome WriteDevice(const Device &device, const Options &options, Outcome &outcome)
{
    DeviceOutcome entry = ReadDevice(device, outcome, true);
    if (entry.Error)
        return entry;
    const Interface &target = *entry.Device;
    ConfigurationReport wanted = *entry.Settings;
    wanted[ReportOffset::ReportId] = 0;
    if (options.PulseWidthMs)
        wanted[ReportOffset::PulseWidth] = static_cast<std::uint8_t>(*options.PulseWidthMs);
    if (options.EncoderRatio)
        wanted[ReportOffset::EncoderRatio] = static_cast<std::uint8_t>(*options.EncoderRatio);
    if (!WriteSettings(target, wanted)) {
        entry.Error = DeviceFailure("the device at " + target.Path + " did not take the new settings",
                                    Services().LastError());
        return entry;
    }
    entry.Written = wanted;

    ConfigurationReport after{};
    if (!ReadSettings(target, after)) {
        entry.Error = DeviceFailure("wrote the new settings to " + target.Path + " but cannot read them back",
                                    Services().LastError());
        return entry;
    }
    entry.ReadBack = after;

    std::string differences;
    if (after[ReportOffset::PulseWidth] != wanted[ReportOffset::PulseWidth])
        differences += "pulse width reads " + std::to_string(after[ReportOffset::PulseWidth]) + " ms, " +
                       std::to_string(wanted[ReportOffset::PulseWidth]) + " ms was written";
    if (after[ReportOffset::EncoderRatio] != wanted[ReportOffset::EncoderRatio])
        differences += std::string(differences.empty() ? "" : "; ") + "encoder ratio reads 1 : " +
                       std::to_string(after[ReportOffset::EncoderRatio]) + ", 1 : " +
                       std::to_string(wanted[ReportOffset::EncoderRatio]) + " was written";
    entry.Verified = differences.empty();
    if (!entry.Verified)
        entry.Error = Failure{ExitNotVerified, "not_verified", "",
                              "the device at " + target.Path + " does not hold what was written: " + differences};
    return entry;
}

void RunList(const Options &options, const std::vector<const Interface *> &picked, Outcome &outcome, std::ostream &out)
{
    // Listing is the command's job: interfaces it cannot open are part of the
    // answer, not a failure of it.
    for (const Interface *device : picked) {
        DeviceOutcome entry;
        entry.Device = device;
        if (!device->IsOpen())
            entry = Unopened(*device, outcome);
        outcome.Devices.push_back(entry);
        if (!options.Json)
            PrintInterface(out, *device);
    }
}

void RunGet(const Options &options, const std::vector<const Interface *> &picked, Outcome &outcome,
            std::ostream &out, std::ostream &err)
{
    for (const Interface *device : picked) {
        const DeviceOutcome entry = ReadDevice({device}, outcome);
        outcome.Devices.push_back(entry);
        if (entry.Error) {
            outcome.Fail(*entry.Error);
            PrintDeviceError(err, *entry.Error);
        } else if (!options.Json) {
            PrintSettings(out, *device, *entry.Settings, options.Raw);
        }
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
                                          : "; choose one with --serial S or --path P, or set them all with --all") +
                          " (nothing was written)"});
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
    const DeviceOutcome entry = WriteDevice({picked.front()}, options, outcome);
    outcome.Devices.push_back(entry);
    if (!options.Json && entry.ReadBack)
        PrintWrite(out, entry, options.Raw);
    if (entry.Error) {
        outcome.Fail(*entry.Error);
        PrintDeviceError(err, *entry.Error);
    }
}

// Every device, each on its own: one that fails never stops the others, and
// the exit status is the most serious of their failures.
void RunSetAll(const Options &options, const Session &session, Outcome &outcome, std::ostream &out,
               std::ostream &err)
{
    const std::vector<Device> devices = GroupByDevice(session.Interfaces);
    std::size_t failed = 0;
    for (const Device &device : devices) {
        const DeviceOutcome entry = WriteDevice(device, options, outcome);
        outcome.Devices.push_back(entry);
        if (!options.Json && entry.ReadBack)
            PrintWrite(out, entry, options.Raw);
        if (entry.Error) {
            ++failed;
            outcome.FailWorst(*entry.Error);
            if (!options.Json)
                out << Heading(*entry.Device) << "\n    failed          " << Printable(entry.Error->Message) << "\n";
            PrintDeviceError(err, *entry.Error);
        }
    }
    if (!options.Json)
        out << devices.size() << (devices.size() == 1 ? " device: " : " devices: ") << devices.size() - failed
            << " set and verified, " << failed << " failed\n";
}

// ---------------------------------------------------------------- watch

// A device watch has seen, remembered by its interfaces so that it is known
// again in the next scan; what was shown of it is kept for the line that
// says it left.
struct Seen {
    std::set<std::string> Interfaces;
    Interface Shown;
};

std::string InterfaceKey(const Interface &device) { return device.Path + '\n' + device.Instance; }

std::string WatchLineText(const char *event, const DeviceOutcome &entry, bool raw)
{
    const Interface &device = *entry.Device;
    std::string line = std::string(event) + "  " + Heading(device);
    if (device.Product)
        line += "  product " + Printable(*device.Product);
    if (device.AttributesRead)
        line += "  version " + VersionText(device.Attributes.VersionNumber);
    if (entry.ReadBack) {
        auto change = [](const std::string &from, const std::string &to) { return from == to ? to : from + " -> " + to; };
        line += ": pulse width " + change(PulseWidthText((*entry.Settings)[ReportOffset::PulseWidth]),
                                          PulseWidthText((*entry.ReadBack)[ReportOffset::PulseWidth])) +
                ", encoder ratio " + change(RatioText((*entry.Settings)[ReportOffset::EncoderRatio]),
                                            RatioText((*entry.ReadBack)[ReportOffset::EncoderRatio])) +
                (entry.Verified ? ", verified" : "");
    } else if (entry.Settings) {
        line += ": pulse width " + PulseWidthText((*entry.Settings)[ReportOffset::PulseWidth]) + ", encoder ratio " +
                RatioText((*entry.Settings)[ReportOffset::EncoderRatio]);
    }
    if (raw && (entry.ReadBack || entry.Settings))
        line += " (report " + ReportHex(entry.ReadBack ? *entry.ReadBack : *entry.Settings) + ")";
    if (entry.Error)
        line += ": FAILED: " + Printable(entry.Error->Message);
    return line;
}

class Watch {
public:
    Watch(const Options &options, std::ostream &out) : options(options), out(out) {}

    // One scan: devices gone since the last, then devices new in it.
    void Scan(bool first)
    {
        const Session session;
        std::set<std::string> present;
        for (const Interface &device : session.Interfaces)
            present.insert(InterfaceKey(device));
        for (auto seen = known.begin(); seen != known.end();) {
            const bool stays = std::any_of(seen->Interfaces.begin(), seen->Interfaces.end(),
                                           [&](const std::string &key) { return present.count(key) != 0; });
            if (stays) {
                ++seen;
                continue;
            }
            DeviceOutcome entry;
            entry.Device = &seen->Shown;
            Report("unplugged", entry, false);
            seen = known.erase(seen);
        }
        for (const Device &device : GroupByDevice(session.Interfaces)) {
            std::set<std::string> keys;
            for (const Interface *member : device)
                keys.insert(InterfaceKey(*member));
            auto same = std::find_if(known.begin(), known.end(), [&](const Seen &seen) {
                return std::any_of(keys.begin(), keys.end(), [&](const std::string &key) { return seen.Interfaces.count(key) != 0; });
            });
            if (same != known.end()) {
                same->Interfaces = keys; // a device may gain or lose an interface
                continue;
            }
            Outcome scratch;
            // Devices there before the watch began are shown, never written:
            // only arrivals are provisioned.
            const bool write = options.Provision && !first;
            const DeviceOutcome entry = write ? WriteDevice(device, options, scratch) : ReadDevice(device, scratch);
            Report(first ? "present" : "plugged", entry, write);
            known.push_back(Seen{keys, *entry.Device});
        }
    }

    void Report(const char *event, const DeviceOutcome &entry, bool written)
    {
        const bool plugged = std::string(event) != "unplugged";
        if (options.Json) {
            Json line;
            line["command"] = "watch";
            line["event"] = event;
            line["device"] = JsonDevice(entry, plugged, written);
            PrintJson(out, line);
        } else {
            out << WatchLineText(event, entry, options.Raw) << std::endl;
        }
    }

private:
    const Options &options;
    std::ostream &out;
    std::vector<Seen> known;
};

int RunWatch(const Options &options, std::ostream &out, std::ostream &err, DeviceEvents &events)
{
    std::string problem;
    if (!events.Start(problem)) {
        Outcome outcome;
        outcome.Command = "watch";
        outcome.Fail({ExitDeviceError, "device_error", "io", "cannot watch for devices: " + problem});
        PrintDeviceError(err, *outcome.Error);
        if (options.Json)
            PrintJson(out, JsonOutcome(outcome));
        return outcome.Exit();
    }
    Watch watch(options, out);
    watch.Scan(true);
    while (events.Wait())
        watch.Scan(false);
    if (options.Json) {
        Json line;
        line["command"] = "watch";
        line["event"] = "stopped";
        line["exit_code"] = ExitOk;
        PrintJson(out, line);
    }
    return ExitOk;
}

} // namespace

int RunCli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, DeviceEvents *events)
{
    Options options;
    Outcome outcome;
    if (const auto complaint = ParseArguments(args, options)) {
        options.Json = AsksForJson(args);
        const char *const known[] = {"list", "get", "set", "watch"};
        if (std::find(std::begin(known), std::end(known), options.Command) != std::end(known))
            outcome.Command = options.Command;
        outcome.Fail(UsageFailure(*complaint));
        PrintError(err, *complaint);
        err << "Try '" << ProgramName << " --help'.\n";
        if (options.Json)
            PrintJson(out, JsonOutcome(outcome));
        return outcome.Exit();
    }
    if (options.Help) {
        PrintHelp(out);
        return ExitOk;
    }
    if (options.Version) {
        out << ProgramName << " " << ZIDOVIZEZ_VERSION << "\n";
        return ExitOk;
    }
    if (options.Command == "watch") {
        if (events)
            return RunWatch(options, out, err, *events);
        const std::unique_ptr<DeviceEvents> platform = PlatformDeviceEvents();
        return RunWatch(options, out, err, *platform);
    }

    outcome.Command = options.Command;
    {
        Session session;
        const std::vector<const Interface *> picked = Select(session, options, outcome);
        if (picked.empty())
            PrintDeviceError(err, *outcome.Error);
        else if (options.Command == "list")
            RunList(options, picked, outcome, out);
        else if (options.Command == "get")
            RunGet(options, picked, outcome, out, err);
        else if (options.All)
            RunSetAll(options, session, outcome, out, err);
        else
            RunSet(options, picked, outcome, out, err);
        // Written before the session closes the interfaces: the outcome points into it.
        if (options.Json)
            PrintJson(out, JsonOutcome(outcome));
    }
    if (outcome.DeniedPath)
        err << AccessDeniedAdvice(*outcome.DeniedPath);
    return outcome.Exit();
}

} // namespace zidovizez::cli
