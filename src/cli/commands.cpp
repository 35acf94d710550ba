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
#include "watch_events.h"
#include "device_session.h"
#include "device_strings.h"
#include "output.h"

#include <algorithm>
#include <chrono>
#include <iterator>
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
    for (const Interface &iface : session.Interfaces) {
        if (!options.Path || iface.Path == *options.Path)
            picked.push_back(&iface);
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
    for (const Interface *iface : picked) {
        if (iface->SerialNumber && *iface->SerialNumber == *options.Serial)
            withSerial.push_back(iface);
        if (iface->OpenError == ServiceError::AccessDenied)
            denied.push_back(iface);
        if (iface->SerialNumber)
            serialsFound += (serialsFound.empty() ? "" : ", ") + Printable(*iface->SerialNumber);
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
DeviceOutcome Unopened(const Interface &iface, Outcome &outcome)
{
    DeviceOutcome entry;
    entry.Device = &iface;
    entry.Error = OpenFailure(iface);
    if (iface.OpenError == ServiceError::AccessDenied && !outcome.DeniedPath)
        outcome.DeniedPath = iface.Path;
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
    for (const Interface *iface : picked) {
        DeviceOutcome entry;
        entry.Device = iface;
        if (!iface->IsOpen())
            entry = Unopened(*iface, outcome);
        outcome.Devices.push_back(entry);
        if (!options.Json)
            PrintInterface(out, *iface);
    }
}

void RunGet(const Options &options, const std::vector<const Interface *> &picked, Outcome &outcome,
            std::ostream &out, std::ostream &err)
{
    for (const Interface *iface : picked) {
        const DeviceOutcome entry = ReadDevice({iface}, outcome);
        outcome.Devices.push_back(entry);
        if (entry.Error) {
            outcome.Fail(*entry.Error);
            PrintDeviceError(err, *entry.Error);
        } else if (!options.Json) {
            PrintSettings(out, *iface, *entry.Settings, options.Raw);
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
        for (const Interface *iface : picked) {
            DeviceOutcome entry;
            entry.Device = iface;
            outcome.Devices.push_back(entry);
        }
        PrintDeviceError(err, *outcome.Error);
        for (const Interface *iface : picked)
            err << "    " << Heading(*iface) << (iface->IsOpen() ? "" : "  (cannot be opened)") << "\n";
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

// After a failed attempt a unit is tried again, each time a little later:
// udev's rule may need a moment to grant access, a unit may refuse its first
// read right after it appears. Six attempts within about five seconds; its
// own events try it again at any time.
constexpr std::chrono::milliseconds RetryDelays[] = {std::chrono::milliseconds(250), std::chrono::milliseconds(500),
                                                     std::chrono::milliseconds(1000), std::chrono::milliseconds(1500),
                                                     std::chrono::milliseconds(2000)};
constexpr int MaxAttempts = 1 + static_cast<int>(std::size(RetryDelays));

using Clock = DeviceEvents::Clock;

// A unit the watch knows, by its interfaces, so that it is known again in the
// next scan; what was shown of it is kept for the line that says it left.
struct Known {
    std::set<std::string> Interfaces;
    Interface Shown;
    bool Present = false; // there before the watch began: never written
    bool Done = false;    // its attempt succeeded, or a write reached it: never again
    int Attempts = 0;
    std::optional<Clock::time_point> RetryAt;
};

std::string InterfaceKey(const Interface &iface) { return iface.Path + '\n' + iface.Place.Instance; }

std::string WatchLineText(const std::string &event, const DeviceOutcome &entry, bool raw)
{
    const Interface &iface = *entry.Device;
    std::string line = event + "  " + Quoted(iface.Path);
    if (iface.SerialNumber && !iface.SerialNumber->empty())
        line += "  serial " + Quoted(*iface.SerialNumber);
    if (iface.Product)
        line += "  product " + Quoted(*iface.Product);
    if (iface.AttributesRead)
        line += "  version " + VersionText(iface.Attributes.VersionNumber);
    if (entry.ReadBack) {
        line += ": pulse width " + SettingChange(PulseWidthText((*entry.Settings)[ReportOffset::PulseWidth]),
                                                 PulseWidthText((*entry.ReadBack)[ReportOffset::PulseWidth])) +
                ", encoder ratio " + SettingChange(RatioText((*entry.Settings)[ReportOffset::EncoderRatio]),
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
    Watch(const Options &options, std::ostream &out, DeviceEvents &events)
        : options(options), out(out), events(events)
    {
    }

    // One scan: units gone since the last, then units new in it, then
    // failed units whose retry is due or whose own event came. A scan that
    // is not the whole truth changes nothing: it is reported and repeated.
    void Scan(const DeviceChanges &changes)
    {
        const Session session;
        if (!session.Incomplete.empty()) {
            ReportError(session.Incomplete);
            rescanAt.reset();
            if (++rescans < MaxAttempts)
                rescanAt = events.Now() + RetryDelays[rescans - 1];
            return;
        }
        rescans = 0;
        rescanAt.reset();

        std::set<std::string> present;
        for (const Interface &iface : session.Interfaces)
            present.insert(InterfaceKey(iface));
        for (auto seen = known.begin(); seen != known.end();) {
            const bool stays = std::any_of(seen->Interfaces.begin(), seen->Interfaces.end(),
                                           [&](const std::string &key) { return present.count(key) != 0; });
            if (stays && !Replugged(*seen, present, changes)) {
                ++seen;
                continue;
            }
            DeviceOutcome entry;
            entry.Device = &seen->Shown;
            Report("unplugged", entry, false, nullptr);
            seen = known.erase(seen);
        }
        for (const Device &device : GroupByDevice(session.Interfaces)) {
            std::set<std::string> keys;
            for (const Interface *member : device)
                keys.insert(InterfaceKey(*member));
            auto same = std::find_if(known.begin(), known.end(), [&](const Known &seen) {
                return std::any_of(keys.begin(), keys.end(), [&](const std::string &key) { return seen.Interfaces.count(key) != 0; });
            });
            if (same == known.end()) {
                Known arrival;
                arrival.Interfaces = keys;
                arrival.Present = first;
                Attempt(arrival, device, first ? "present" : "plugged");
                known.push_back(std::move(arrival));
                continue;
            }
            same->Interfaces = keys; // a unit may gain or lose an interface
            if (!same->Done && (Due(*same) || OwnEvent(changes, device)))
                Attempt(*same, device, "retried");
        }
        first = false;
    }

    // How long until the next retry or repeated scan is due; none if none is.
    std::optional<std::chrono::milliseconds> NextDue() const
    {
        std::optional<Clock::time_point> next = rescanAt;
        for (const Known &unit : known) {
            if (unit.RetryAt && (!next || *unit.RetryAt < *next))
                next = unit.RetryAt;
        }
        if (!next)
            return std::nullopt;
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(*next - events.Now()));
    }

    // The watch cannot wait for events any more: its last line says so,
    // with the exit status a watch that cannot start has.
    int ReportFailedWait(std::ostream &err)
    {
        const Failure failure{ExitDeviceError, "device_error", "io",
                              "cannot wait for device events any more; the watch ends"};
        PrintDeviceError(err, failure);
        if (options.Json) {
            Json line;
            line["command"] = "watch";
            line["event"] = "error";
            line["error"] = JsonFailure(failure);
            line["exit_code"] = failure.Exit;
            PrintJson(out, line);
        } else {
            out << "error  " << Printable(failure.Message) << std::endl;
        }
        return failure.Exit;
    }

    void ReportStopped()
    {
        if (options.Json) {
            Json line;
            line["command"] = "watch";
            line["event"] = "stopped";
            line["exit_code"] = ExitOk;
            PrintJson(out, line);
        }
    }

private:
    bool Due(const Known &unit) const { return unit.RetryAt && *unit.RetryAt <= events.Now(); }

    // Windows names an interface by its unit's port (or serial number), so a
    // unit re-plugged, or another put in its port, comes back under the same
    // path and place: only the removal notice for an interface that is there
    // again tells that the one there now is a new arrival.
    static bool Replugged(const Known &unit, const std::set<std::string> &present, const DeviceChanges &changes)
    {
        return std::any_of(unit.Interfaces.begin(), unit.Interfaces.end(), [&](const std::string &key) {
            const std::string path = key.substr(0, key.find('\n'));
            return present.count(key) != 0 &&
                   std::any_of(changes.Left.begin(), changes.Left.end(),
                               [&](const std::string &name) { return PathIsInterface(path, name); });
        });
    }

    // An event that names one of the unit's interfaces, or events were lost.
    static bool OwnEvent(const DeviceChanges &changes, const Device &device)
    {
        if (changes.Lost)
            return true;
        return std::any_of(device.begin(), device.end(), [&](const Interface *iface) {
            return std::any_of(changes.Arrived.begin(), changes.Arrived.end(),
                               [&](const std::string &name) { return PathIsInterface(iface->Path, name); });
        });
    }

    // Units there before the watch began are shown, never written: only
    // arrivals are set. A unit a write reached is never written again.
    void Attempt(Known &unit, const Device &device, const char *event)
    {
        Outcome scratch;
        const bool write = options.WatchSet && !unit.Present;
        const DeviceOutcome entry = write ? WriteDevice(device, options, scratch) : ReadDevice(device, scratch);
        ++unit.Attempts;
        unit.Shown = *entry.Device;
        unit.Done = !entry.Error || entry.Written;
        unit.RetryAt.reset();
        if (!unit.Done && unit.Attempts < MaxAttempts)
            unit.RetryAt = events.Now() + RetryDelays[unit.Attempts - 1];
        Report(event, entry, write, &unit);
    }

    void Report(const char *event, const DeviceOutcome &entry, bool written, const Known *unit)
    {
        const bool plugged = std::string(event) != "unplugged";
        if (options.Json) {
            Json line;
            line["command"] = "watch";
            line["event"] = event;
            line["device"] = JsonDevice(entry, plugged, written);
            if (unit) {
                line["attempt"] = unit->Attempts;
                line["will_retry"] = unit->RetryAt.has_value();
            }
            PrintJson(out, line);
            return;
        }
        std::string text = WatchLineText(event, entry, options.Raw);
        if (unit && entry.Error && !unit->Done)
            text += unit->RetryAt ? " (attempt " + std::to_string(unit->Attempts) + ", will try again)"
                                  : " (attempt " + std::to_string(unit->Attempts) + ", the last)";
        out << text << std::endl;
    }

    void ReportError(const std::string &message)
    {
        const Failure failure{ExitDeviceError, "device_error", "io", message};
        if (options.Json) {
            Json line;
            line["command"] = "watch";
            line["event"] = "error";
            line["error"] = JsonFailure(failure);
            PrintJson(out, line);
        } else {
            out << "error  " << Printable(message) << std::endl;
        }
    }

    const Options &options;
    std::ostream &out;
    DeviceEvents &events;
    std::vector<Known> known;
    bool first = true;
    int rescans = 0;
    std::optional<Clock::time_point> rescanAt;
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
    Watch watch(options, out, events);
    watch.Scan({});
    // Nobody reads a watch whose output fails: it ends there.
    int exit = ExitOk;
    while (out) {
        DeviceChanges changes;
        const WaitResult result = events.Wait(watch.NextDue(), changes);
        if (result == WaitResult::Failed)
            exit = watch.ReportFailedWait(err);
        if (result == WaitResult::Stopped || result == WaitResult::Failed)
            break;
        watch.Scan(changes);
    }
    if (exit == ExitOk)
        watch.ReportStopped();
    events.Finished();
    return exit;
}

int RunCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, DeviceEvents *events)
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

} // namespace

int RunCli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, DeviceEvents *events)
{
    const int exit = RunCommand(args, out, err, events);
    // A full disk or a closed pipe: whoever reads the output did not get the
    // answer, whatever the devices did.
    out.flush();
    if (!out) {
        PrintError(err, "the output could not be written (disk full, or nobody reading the pipe?)");
        return ExitOutputFailed;
    }
    return exit;
}

} // namespace zidovizez::cli
