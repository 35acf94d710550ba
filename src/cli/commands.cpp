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
#include "device_session.h"
#include "device_strings.h"
#include "line_link.h"
#include "output.h"
#include "records_command.h"
#include "station_log.h"
#include "unreachable_units.h"
#include "watch_events.h"
#include "work_pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <ostream>
#include <set>

namespace zidovizez::cli {

namespace {

// How many units are tried at once (set --all, watch), each on a thread of
// its own: a unit that hangs holds one thread, never the others.
constexpr std::size_t UnitsAtOnce = 16;

// How far one unit's attempt has come, for a watch stopped before it ended.
enum class Stage { Waiting, Opening, Reading, Writing, ReadingBack };

struct Progress {
    std::mutex Lock;
    Stage At = Stage::Waiting;
    std::optional<Interface> Examined; // what the attempt found, once it did
    bool Cancelled = false;             // the watch has ended: nothing more is written

    // False once cancelled.
    bool Set(Stage stage)
    {
        std::lock_guard<std::mutex> lock(Lock);
        At = stage;
        return !Cancelled;
    }
};

bool Mark(Progress *progress, Stage stage) { return !progress || progress->Set(stage); }

void PrintDeviceError(std::ostream &err, const Failure &failure) { PrintError(err, failure.Message); }

// The interfaces the options pick, or why there are none.
std::vector<const Interface *> Select(const Session &session, const Options &options,
                                      const std::vector<UnreachableUnit> &unreachable, Outcome &outcome)
{
    std::vector<const Interface *> picked;
    if (session.Interfaces.empty()) {
        outcome.Fail({ExitNoDevice, "no_device", "",
                      "no device found: no HID interface path contains " + MatchTextUtf8() +
                          (unreachable.empty() ? std::string(" (is the device plugged in?)")
                                               : "; " + std::to_string(unreachable.size()) +
                                                     " unit(s) attached but not reachable: " + unreachable.front().Reason +
                                                     " (see '" + ProgramName + " list')")});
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
DeviceOutcome ReadDevice(const Device &device, Outcome &outcome, bool beforeWrite = false,
                         Progress *progress = nullptr)
{
    Mark(progress, Stage::Reading);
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
// skipIfHeld: a unit that holds the settings already is left as it is.
DeviceOutcome WriteDevice(const Device &device, const Options &options, Outcome &outcome,
                          Progress *progress = nullptr, bool skipIfHeld = false)
{
    DeviceOutcome entry = ReadDevice(device, outcome, true, progress);
    if (entry.Error)
        return entry;
    const Interface &target = *entry.Device;
    ConfigurationReport wanted = *entry.Settings;
    wanted[ReportOffset::ReportId] = 0;
    if (options.PulseWidthMs)
        wanted[ReportOffset::PulseWidth] = static_cast<std::uint8_t>(*options.PulseWidthMs);
    if (options.EncoderRatio)
        wanted[ReportOffset::EncoderRatio] = static_cast<std::uint8_t>(*options.EncoderRatio);
    if (skipIfHeld && wanted[ReportOffset::PulseWidth] == (*entry.Settings)[ReportOffset::PulseWidth] &&
        wanted[ReportOffset::EncoderRatio] == (*entry.Settings)[ReportOffset::EncoderRatio]) {
        entry.AlreadySet = true;
        entry.Verified = true;
        return entry;
    }
    std::string unrecorded;
    if (options.Log && !options.Log->ReadyToWrite(unrecorded)) {
        entry.Error = RecordFailure(unrecorded + "; " + target.Path + " was left unwritten");
        return entry;
    }
    // A read that ended after the watch stopped must not lead to a write
    // nobody reports.
    if (!Mark(progress, Stage::Writing)) {
        entry.Error = Failure{ExitDeviceError, "device_error", "", "the watch ended before " + target.Path + " was written"};
        return entry;
    }
    if (!WriteSettings(target, wanted)) {
        entry.Error = DeviceFailure("the device at " + target.Path + " did not take the new settings",
                                    Services().LastError());
        return entry;
    }
    entry.Written = wanted;

    Mark(progress, Stage::ReadingBack);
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

// With --record, the row of a write attempt's outcome goes in before anyone
// is told of it; one that cannot makes the outcome a record failure.
void Recorded(DeviceOutcome &entry, const Options &options, int attempt = 1)
{
    if (!options.Log || (entry.Error && entry.Error->Code == "record_failed"))
        return;
    std::string why;
    if (!options.Log->Commit(entry, options, attempt, why))
        // The watch commits the row before its next unit; set ends here, and says so.
        entry.Error = RecordFailure(why + "; " + entry.Device->Path + (entry.Written ? " was written" : " was not written") +
                                    (options.Command == "watch" ? " and its row waits for the record"
                                                                : " and has no row in the record"));
}

// A unit the record failed after it was written: no outcome is told of it.
bool Unrecorded(const DeviceOutcome &entry) { return entry.Error && entry.Error->Code == "record_failed"; }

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
    DeviceOutcome entry = WriteDevice({picked.front()}, options, outcome);
    Recorded(entry, options);
    outcome.Devices.push_back(entry);
    if (!options.Json && entry.ReadBack && !Unrecorded(entry))
        PrintWrite(out, entry, options.Raw);
    if (entry.Error) {
        outcome.Fail(*entry.Error);
        PrintDeviceError(err, *entry.Error);
    }
}

// Every device, each on its own and side by side: one that fails or hangs
// never stops the others, outcomes are printed in scan order, and the exit
// status is the most serious of their failures. The session is listed and
// placed only: a unit's interfaces are opened and asked for their strings in
// its own attempt, as each request may wait for its deadline.
void RunSetAll(const Options &options, Session &session, Outcome &outcome, std::ostream &out,
               std::ostream &err)
{
    std::vector<const Interface *> placed, unplaced;
    for (const Interface &iface : session.Interfaces)
        (iface.Place.PhysicalDevice.empty() ? unplaced : placed).push_back(&iface);
    std::vector<Device> devices;
    std::vector<std::optional<DeviceOutcome>> done(session.Interfaces.size());
    std::vector<Outcome> ownOutcomes(session.Interfaces.size()); // each device's advice, merged in order
    std::mutex lock;
    std::condition_variable ended;
    WorkPool pool(UnitsAtOnce);
    const auto attempt = [&](Device device, bool openFirst) {
        const std::size_t i = devices.size();
        devices.push_back(device);
        pool.Post([&, i, device, openFirst] {
            if (openFirst) {
                // Each attempt opens only its own unit's interfaces.
                for (const Interface *member : device)
                    OpenAndExamine(session.Interfaces[member - session.Interfaces.data()]);
            }
            DeviceOutcome entry = WriteDevice(device, options, ownOutcomes[i]);
            std::lock_guard<std::mutex> hold(lock);
            done[i] = std::move(entry);
            ended.notify_all();
        });
    };
    for (Device &device : GroupByDevice(placed))
        attempt(std::move(device), true);
    // Where the platform cannot say which unit an interface is part of, only
    // its serial number tells: those are examined here, once the placed units'
    // attempts are under way.
    for (const Interface *iface : unplaced)
        OpenAndExamine(session.Interfaces[iface - session.Interfaces.data()]);
    for (Device &device : GroupByDevice(unplaced))
        attempt(std::move(device), false);
    std::vector<std::size_t> order(devices.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return devices[a].front() < devices[b].front(); });

    std::size_t failed = 0;
    for (const std::size_t i : order) {
        DeviceOutcome entry;
        {
            std::unique_lock<std::mutex> hold(lock);
            ended.wait(hold, [&] { return done[i].has_value(); });
            entry = *done[i];
        }
        if (ownOutcomes[i].DeniedPath && !outcome.DeniedPath)
            outcome.DeniedPath = ownOutcomes[i].DeniedPath;
        Recorded(entry, options);
        outcome.Devices.push_back(entry);
        if (!options.Json && entry.ReadBack && !Unrecorded(entry))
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
//
// The watch's own thread only waits and writes: it reads device events,
// hands each scan to a scanner thread and each unit's attempt to a pool
// (UnitsAtOnce at a time), and writes every line itself when their results
// come back, so lines are whole and a unit that hangs holds back no other
// unit, no event and no Ctrl-C. On Linux a feature request that hangs holds
// the kernel's hidraw lock: no other node opens and no new node is made until
// it ends. So a unit whose attempt hung is tried again only once the others
// are served, and fewer times.

// After a failed attempt a unit is tried again, each time a little later:
// udev's rule may need a moment to grant access, a unit may refuse its first
// read right after it appears. Six attempts within about five seconds; its
// own events try it again at any time.
constexpr std::chrono::milliseconds RetryDelays[] = {std::chrono::milliseconds(250), std::chrono::milliseconds(500),
                                                     std::chrono::milliseconds(1000), std::chrono::milliseconds(1500),
                                                     std::chrono::milliseconds(2000)};
constexpr int MaxAttempts = 1 + static_cast<int>(std::size(RetryDelays));
// A failed attempt that took this long waited for the platform to give up on
// the unit (5 s on Linux), holding every other node meanwhile.
constexpr std::chrono::milliseconds SlowAttempt{1000};
// Such a unit is tried once more, no sooner than this (the units plugged
// behind it get their nodes and their events first) and only when nothing
// else is under way; then only on its own events.
constexpr std::chrono::milliseconds SlowRetryDelay{2000};

// A unit the kernel has just made has no node for a moment; one still without
// after this is taken for one that will get none.
constexpr std::chrono::milliseconds NodelessSettle{1000};

// A unit left unwritten because the record could not take its row is tried
// again this often, as long as it takes.
constexpr std::chrono::milliseconds RecordRetryDelay{1000};

using Clock = WatchWait::Clock;

// What comes back from the scanner thread and from the units' attempts.
struct ScanResult {
    std::vector<Interface> Interfaces; // listed and placed, not opened
    std::string Incomplete;
    DeviceChanges Changes; // the events the scan answers
    // Of their removals, those that came after the previous scan's result:
    // only these can be about a unit that scan found (see Replugged).
    std::vector<std::string> LeftSinceLastResult;
    std::vector<UnreachableUnit> Unreachable;
};

struct AttemptResult {
    std::uint64_t Unit = 0;
    Interface Shown; // the interface the outcome is about, closed
    DeviceOutcome Entry;
};

// Where the other threads leave their results, and how they wake the watch.
// Waking stops when the watch ends: work it abandoned finishes unheard.
struct Mailbox {
    std::mutex Lock;
    std::deque<ScanResult> Scans;
    std::deque<AttemptResult> Attempts;
    WatchWait *Events = nullptr;

    template <typename Result> void Post(std::deque<Result> Mailbox::*box, Result result)
    {
        std::lock_guard<std::mutex> hold(Lock);
        if (!Events)
            return;
        (this->*box).push_back(std::move(result));
        Events->Wake();
    }
    void Close()
    {
        std::lock_guard<std::mutex> hold(Lock);
        Events = nullptr;
    }
};

// A unit the watch knows, by its interfaces, so that it is known again in the
// next scan; what was shown of it is kept for the line that says it left.
struct Known {
    std::uint64_t Id = 0;
    std::set<std::string> Interfaces;
    std::vector<Interface> Members; // as the last scan listed them
    Interface Shown;
    bool Present = false; // there before the watch began: never written
    bool Done = false;    // its attempt succeeded, or a write reached it: never again
    int Attempts = 0;
    std::optional<Clock::time_point> RetryAt;
    // Its attempt is under way; what it has done so far.
    std::shared_ptr<Progress> Running;
    Clock::time_point StartedAt;
    bool EventMeanwhile = false; // its own event came while it ran
    bool Gone = false;           // unplugged while it ran: said once it ends
    bool Slow = false;           // an attempt of its hung until the platform gave up
    bool AwaitingIdle = false;   // a slow unit's retry is due: once nothing else runs
    bool WaitsForRecord = false; // left unwritten for the record: said once
    std::uint64_t FoundInScan = 0;
};

std::string InterfaceKey(const Interface &iface) { return iface.Path + '\n' + iface.Place.Instance; }

std::string UnitFields(const Interface &iface)
{
    std::string line = Quoted(iface.Path);
    if (iface.SerialNumber && !iface.SerialNumber->empty())
        line += "  serial " + Quoted(*iface.SerialNumber);
    if (iface.Product)
        line += "  product " + Quoted(*iface.Product);
    if (iface.AttributesRead)
        line += "  version " + VersionText(iface.Attributes.VersionNumber);
    return line;
}

std::string WatchLineText(const std::string &event, const DeviceOutcome &entry, bool raw)
{
    std::string line = event + "  " + UnitFields(*entry.Device);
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

const char *StageName(Stage stage)
{
    switch (stage) {
    case Stage::Waiting: return "waiting";
    case Stage::Opening: return "opening";
    case Stage::Reading: return "reading";
    case Stage::Writing: return "writing";
    case Stage::ReadingBack: return "reading_back";
    }
    return "waiting";
}

const char *StageText(Stage stage)
{
    switch (stage) {
    case Stage::Waiting: return "stopped before its attempt began";
    case Stage::Opening: return "stopped while opening it (nothing was written)";
    case Stage::Reading: return "stopped while reading its settings (nothing was written)";
    case Stage::Writing: return "stopped while writing its settings (the write may have reached it)";
    case Stage::ReadingBack: return "stopped while reading back what was written (not verified)";
    }
    return "";
}

// One attempt at a unit, on a thread of the pool: opens its interfaces,
// reads (and with --set writes and reads back) the first that answers,
// closes them again.
AttemptResult Try(std::uint64_t unit, std::vector<Interface> members, const Options &options, bool write,
                  bool skipIfHeld, Progress &progress)
{
    progress.Set(Stage::Opening);
    for (Interface &member : members)
        OpenAndExamine(member);
    {
        std::lock_guard<std::mutex> lock(progress.Lock);
        progress.Examined = members.front();
    }
    Device device;
    for (const Interface &member : members)
        device.push_back(&member);
    Outcome scratch;
    AttemptResult result;
    result.Unit = unit;
    result.Entry = write ? WriteDevice(device, options, scratch, &progress, skipIfHeld)
                         : ReadDevice(device, scratch, false, &progress);
    // Kept for what it says (it was open: "openable"); never used again.
    result.Shown = *result.Entry.Device;
    result.Entry.Device = nullptr;
    for (Interface &member : members)
        Close(member);
    return result;
}

class Watch {
public:
    Watch(const Options &options, std::ostream &out, WatchWait &events)
        : options(options), out(out), events(events), mailbox(std::make_shared<Mailbox>())
    {
        mailbox->Events = &events;
    }

    ~Watch()
    {
        // Work still running goes on without the watch; its results are dropped.
        mailbox->Close();
        attempts.Abandon();
        scanner.Abandon();
    }

    int Run()
    {
        scanWanted = true;
        StartScanIfWanted();
        int exit = ExitOk;
        // Nobody reads a watch whose output fails: it ends there.
        while (out) {
            events.Busy(Busy());
            DeviceChanges changes;
            const WaitResult result = events.Wait(NextDue(), changes);
            if (result == WaitResult::Stopped)
                break;
            if (result == WaitResult::Failed) {
                ReportError(events.WhyFailed());
                exit = ExitDeviceError;
                break;
            }
            if (changes.Any()) {
                pending.Add(changes);
                leftSinceResult.insert(leftSinceResult.end(), changes.Left.begin(), changes.Left.end());
                scanWanted = true;
            }
            TakeResults();
            TakeDueRetries();
            StartScanIfWanted();
            if (Idle())
                RetrySlowUnits();
        }
        mailbox->Close();
        // Attempts that ended before the stop are reported as they ended,
        // not as unfinished; nothing new starts now.
        TakeResults(false);
        ReportStopped(exit);
        return exit;
    }

private:
    bool Busy() const
    {
        return scanInFlight || std::any_of(known.begin(), known.end(), [](const Known &unit) { return unit.Running; });
    }
    bool Idle() const { return !scanWanted && !Busy(); }

    void StartScanIfWanted()
    {
        if (!scanWanted || scanInFlight)
            return;
        scanWanted = false;
        scanInFlight = true;
        rescanAt.reset();
        scanner.Post([box = mailbox, changes = std::move(pending), lateLeft = leftSinceResult] {
            const Session session(Examination::PlaceOnly);
            ScanResult result;
            result.Interfaces = session.Interfaces;
            result.Incomplete = session.Incomplete;
            result.Changes = changes;
            result.LeftSinceLastResult = lateLeft;
            result.Unreachable = UnreachableUnits();
            box->Post(&Mailbox::Scans, std::move(result));
        });
        pending = {};
    }

    void TakeResults(bool scansToo = true)
    {
        std::deque<ScanResult> scans;
        std::deque<AttemptResult> ended;
        {
            std::lock_guard<std::mutex> hold(mailbox->Lock);
            if (scansToo)
                scans.swap(mailbox->Scans);
            ended.swap(mailbox->Attempts);
        }
        for (AttemptResult &result : ended)
            Ended(result);
        for (ScanResult &result : scans) {
            scanInFlight = false;
            ++scanResults;
            leftSinceResult.clear();
            Scanned(result);
        }
    }

    // A due retry wants a scan first (the unit may be gone); a slow unit's
    // waits for the watch to be idle instead.
    void TakeDueRetries()
    {
        const Clock::time_point now = events.Now();
        if (rescanAt && *rescanAt <= now)
            scanWanted = true;
        if (nodelessCheckAt && *nodelessCheckAt <= now) {
            nodelessCheckAt.reset();
            scanWanted = true;
        }
        for (Known &unit : known) {
            if (unit.Running || !unit.RetryAt || *unit.RetryAt > now)
                continue;
            if (unit.Slow) {
                unit.RetryAt.reset();
                unit.AwaitingIdle = true;
            } else {
                scanWanted = true;
            }
        }
    }

    void RetrySlowUnits()
    {
        for (Known &unit : known) {
            if (unit.AwaitingIdle && !unit.Done && !unit.Gone)
                Attempt(unit, "retried");
        }
    }

    // One scan: units gone since the last, then units new in it, then
    // failed units whose retry is due or whose own event came. A scan that
    // is not the whole truth changes nothing: it is reported and repeated.
    void Scanned(const ScanResult &scan)
    {
        ReportUnreachable(scan.Unreachable);
        if (!scan.Incomplete.empty()) {
            ReportError(scan.Incomplete);
            rescanAt.reset();
            if (++rescans < MaxAttempts)
                rescanAt = events.Now() + RetryDelays[rescans - 1];
            return;
        }
        rescans = 0;

        std::set<std::string> present;
        for (const Interface &iface : scan.Interfaces)
            present.insert(InterfaceKey(iface));
        for (auto seen = known.begin(); seen != known.end();) {
            const bool stays = std::any_of(seen->Interfaces.begin(), seen->Interfaces.end(),
                                           [&](const std::string &key) { return present.count(key) != 0; });
            // A removal that came while the scan that found the unit ran may
            // be the one before it at the same place.
            const std::vector<std::string> &left =
                seen->FoundInScan + 1 == scanResults ? scan.LeftSinceLastResult : scan.Changes.Left;
            if (stays && !Replugged(*seen, present, left)) {
                ++seen;
            } else if (seen->Running) {
                // Said once its attempt ends; what is there now is not it.
                seen->Gone = true;
                seen->Interfaces.clear();
                ++seen;
            } else {
                ReportUnplugged(*seen);
                seen = known.erase(seen);
            }
        }
        const Clock::time_point now = events.Now();
        for (const Device &device : GroupByDevice(scan.Interfaces)) {
            std::set<std::string> keys;
            std::vector<Interface> members;
            for (const Interface *member : device) {
                keys.insert(InterfaceKey(*member));
                members.push_back(*member);
            }
            auto same = std::find_if(known.begin(), known.end(), [&](const Known &seen) {
                return std::any_of(keys.begin(), keys.end(), [&](const std::string &key) { return seen.Interfaces.count(key) != 0; });
            });
            if (same == known.end()) {
                Known arrival;
                arrival.Id = nextId++;
                arrival.Interfaces = keys;
                arrival.Members = members;
                arrival.Shown = members.front();
                arrival.Present = first;
                arrival.FoundInScan = scanResults;
                known.push_back(std::move(arrival));
                Attempt(known.back(), first ? "present" : "plugged");
                continue;
            }
            same->Interfaces = keys; // a unit may gain or lose an interface
            same->Members = members;
            same->Gone = false;
            if (same->Done)
                continue;
            // Events were lost: any unit may have changed, but a slow one
            // is not held against everyone for that.
            const bool own = OwnEvent(scan.Changes, device, !same->Slow);
            if (same->Running) {
                same->EventMeanwhile = same->EventMeanwhile || own;
            } else if (same->Slow && own) {
                same->RetryAt.reset();
                same->AwaitingIdle = true;
            } else if (!same->Slow && (own || (same->RetryAt && *same->RetryAt <= now))) {
                Attempt(*same, "retried");
            }
        }
        first = false;
    }

    // How long until the next retry or repeated scan is due; none if none is.
    // While a scan runs, what only asks for a scan waits for its end, which
    // wakes the watch (its result serves every retry due by then): no reason
    // to wake before.
    std::optional<std::chrono::milliseconds> NextDue()
    {
        const bool scanning = scanWanted || scanInFlight;
        std::optional<Clock::time_point> next;
        if (!scanning) {
            next = rescanAt;
            if (nodelessCheckAt && (!next || *nodelessCheckAt < *next))
                next = nodelessCheckAt;
        }
        for (const Known &unit : known) {
            if (!unit.Running && unit.RetryAt && (unit.Slow || !scanning) && (!next || *unit.RetryAt < *next))
                next = unit.RetryAt;
        }
        if (!next)
            return std::nullopt;
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(*next - events.Now()));
    }

    // Windows names an interface by its unit's port (or serial number), so a
    // unit re-plugged, or another put in its port, comes back under the same
    // path and place: only the removal notice for an interface that is there
    // again tells that the one there now is a new arrival.
    static bool Replugged(const Known &unit, const std::set<std::string> &present, const std::vector<std::string> &left)
    {
        return std::any_of(unit.Interfaces.begin(), unit.Interfaces.end(), [&](const std::string &key) {
            const std::string path = key.substr(0, key.find('\n'));
            return present.count(key) != 0 && std::any_of(left.begin(), left.end(), [&](const std::string &name) {
                       return PathIsInterface(path, name);
                   });
        });
    }

    // An event that names one of the unit's interfaces, or (when lost
    // counts) events were lost.
    static bool OwnEvent(const DeviceChanges &changes, const Device &device, bool lostCounts)
    {
        if (changes.Lost && lostCounts)
            return true;
        return std::any_of(device.begin(), device.end(), [&](const Interface *iface) {
            return std::any_of(changes.Arrived.begin(), changes.Arrived.end(),
                               [&](const std::string &name) { return PathIsInterface(iface->Path, name); });
        });
    }

    // Units there before the watch began are shown, never written: only
    // arrivals are set (with --include-present, those too, unless they hold
    // the settings already). A unit a write reached is never written again.
    bool Writes(const Known &unit) const { return options.WatchSet && (!unit.Present || options.IncludePresent); }

    void Attempt(Known &unit, const char *event)
    {
        auto progress = std::make_shared<Progress>();
        unit.Running = progress;
        unit.StartedAt = events.Now();
        unit.RetryAt.reset();
        unit.AwaitingIdle = false;
        unit.EventMeanwhile = false;
        const bool write = Writes(unit);
        runningEvents[unit.Id] = event;
        attempts.Post([box = mailbox, id = unit.Id, members = unit.Members, options = options, write,
                       present = unit.Present, progress] {
            box->Post(&Mailbox::Attempts, Try(id, members, options, write, present, *progress));
        });
    }

    void Ended(AttemptResult &result)
    {
        auto unit = std::find_if(known.begin(), known.end(), [&](const Known &k) { return k.Id == result.Unit; });
        if (unit == known.end())
            return;
        unit->Running.reset();
        const char *event = runningEvents[unit->Id];
        runningEvents.erase(unit->Id);
        ++unit->Attempts;
        unit->Shown = result.Shown;
        DeviceOutcome &entry = result.Entry;
        entry.Device = &unit->Shown;
        const bool write = Writes(*unit);
        if (write)
            Recorded(entry, options, unit->Attempts);
        unit->Done = !entry.Error || entry.Written;
        const Clock::time_point now = events.Now();
        if (Unrecorded(entry)) {
            // The record, not the unit, failed: the unit waits as long as
            // the record does, said once.
            --unit->Attempts;
            unit->RetryAt.reset();
            if (!unit->Done)
                unit->RetryAt = now + RecordRetryDelay;
            if (!unit->WaitsForRecord || unit->Done)
                ReportError(entry.Error->Message, *entry.Error);
            unit->WaitsForRecord = !unit->Done;
        } else if (!unit->Done && now - unit->StartedAt >= SlowAttempt) {
            // Tried once more after it hung, then only on its own events.
            unit->RetryAt.reset();
            if (!unit->Slow)
                unit->RetryAt = now + SlowRetryDelay;
            unit->Slow = true;
        } else if (!unit->Done && !unit->Slow && unit->Attempts < MaxAttempts) {
            unit->RetryAt = now + RetryDelays[unit->Attempts - 1];
        } else {
            unit->RetryAt.reset();
        }
        unit->WaitsForRecord = unit->WaitsForRecord && Unrecorded(entry);
        if (!Unrecorded(entry))
            Report(event, entry, write, &*unit);
        if (unit->Gone) {
            ReportUnplugged(*unit);
            known.erase(unit);
            return;
        }
        if (unit->EventMeanwhile && !unit->Done) {
            unit->EventMeanwhile = false;
            if (unit->Slow)
                unit->AwaitingIdle = true;
            else
                unit->RetryAt = now;
        }
    }

    void ReportUnplugged(const Known &unit)
    {
        DeviceOutcome entry;
        entry.Device = &unit.Shown;
        Report("unplugged", entry, false, nullptr);
    }

    void Report(const char *event, const DeviceOutcome &entry, bool written, const Known *unit)
    {
        const bool plugged = std::string(event) != "unplugged";
        if (options.Json) {
            Json line;
            line["command"] = "watch";
            line["event"] = event;
            line["device"] = JsonDevice(entry, plugged, written);
            if (entry.AlreadySet)
                line["already_set"] = true;
            if (unit) {
                line["attempt"] = unit->Attempts;
                line["will_retry"] = unit->RetryAt.has_value();
            }
            PrintJson(out, line);
            return;
        }
        std::string text = WatchLineText(event, entry, options.Raw);
        if (entry.AlreadySet)
            text += ", already set (not written)";
        if (unit && entry.Error && !unit->Done)
            text += unit->RetryAt ? " (attempt " + std::to_string(unit->Attempts) + ", will try again)"
                                  : " (attempt " + std::to_string(unit->Attempts) + ", the last)";
        out << text << std::endl;
    }

    // Units the kernel knows but gave no node: each said once per appearance,
    // once it has stayed so for a moment (a unit being set up has no node yet).
    void ReportUnreachable(const std::vector<UnreachableUnit> &units)
    {
        const Clock::time_point now = events.Now();
        std::map<std::string, Clock::time_point> seen;
        for (const UnreachableUnit &unit : units) {
            const auto before = nodeless.find(unit.Where);
            const Clock::time_point since = before == nodeless.end() ? now : before->second;
            seen[unit.Where] = since;
            if (now - since < NodelessSettle) {
                if (!nodelessCheckAt || *nodelessCheckAt > since + NodelessSettle)
                    nodelessCheckAt = since + NodelessSettle;
                continue;
            }
            if (!unreachable.insert(unit.Where).second)
                continue;
            if (options.Json) {
                Json line;
                line["command"] = "watch";
                line["event"] = "unreachable";
                line["unit"] = JsonUnreachable(unit);
                PrintJson(out, line);
            } else {
                out << "unreachable  " << UnreachableFields(unit) << ": attached but not reachable: "
                    << Printable(unit.Reason) << "; " << Printable(unit.Advice) << std::endl;
            }
        }
        for (auto said = unreachable.begin(); said != unreachable.end();)
            said = seen.count(*said) ? std::next(said) : unreachable.erase(said);
        nodeless = std::move(seen);
    }

    void ReportError(const std::string &message) { ReportError(message, {ExitDeviceError, "device_error", "io", message}); }
    void ReportError(const std::string &message, const Failure &failure)
    {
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

    // The last line; before it, each unit whose attempt had not ended.
    void ReportStopped(int exit)
    {
        Json unfinished = Json::array();
        for (const Known &unit : known) {
            if (!unit.Running)
                continue;
            Stage stage;
            Interface shown = unit.Shown;
            {
                std::lock_guard<std::mutex> lock(unit.Running->Lock);
                unit.Running->Cancelled = true;
                stage = unit.Running->At;
                if (unit.Running->Examined)
                    shown = *unit.Running->Examined;
            }
            if (options.Json) {
                DeviceOutcome entry;
                entry.Device = &shown;
                Json item;
                item["device"] = JsonDevice(entry, false, false);
                item["stage"] = StageName(stage);
                unfinished.push_back(item);
            } else {
                out << "unfinished  " << UnitFields(shown) << ": " << StageText(stage) << "\n";
            }
        }
        if (options.Json) {
            Json line;
            line["command"] = "watch";
            line["event"] = "stopped";
            line["exit_code"] = exit;
            // Only when there were some: the usual last line stays as it was.
            if (!unfinished.empty())
                line["unfinished"] = unfinished;
            PrintJson(out, line);
        } else {
            out << "stopped" << std::endl;
        }
    }

    const Options &options;
    std::ostream &out;
    WatchWait &events;
    std::shared_ptr<Mailbox> mailbox;
    WorkPool attempts{UnitsAtOnce};
    WorkPool scanner{1};
    std::vector<Known> known;
    std::map<std::uint64_t, const char *> runningEvents;
    std::uint64_t nextId = 1;
    std::set<std::string> unreachable;                      // said
    std::map<std::string, Clock::time_point> nodeless;       // seen without a node, since
    std::optional<Clock::time_point> nodelessCheckAt;
    DeviceChanges pending;
    std::vector<std::string> leftSinceResult;
    std::uint64_t scanResults = 0;
    bool scanWanted = false;
    bool scanInFlight = false;
    bool first = true;
    int rescans = 0;
    std::optional<Clock::time_point> rescanAt;
};

int RunWatch(const Options &options, std::ostream &out, std::ostream &err, WatchWait &events)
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
    int exit = ExitOk;
    {
        Watch watch(options, out, events);
        exit = watch.Run();
    }
    if (exit != ExitOk)
        PrintError(err, "the watch ended: it can no longer wait for device events");
    std::string why;
    if (const std::size_t unsaved = options.Log ? options.Log->Unsaved(why) : 0) {
        PrintError(err, std::to_string(unsaved) + " unit(s) written have no row in the record: " + why);
        exit = ExitRecordFailed;
    }
    events.Finished();
    return exit;
}

int RunCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, WatchWait *events)
{
    Options options;
    Outcome outcome;
    if (const auto complaint = ParseArguments(args, options)) {
        options.Json = AsksForJson(args);
        const char *const known[] = {"list", "get", "set", "watch", "records"};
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
    if (options.Command == "records")
        return RunRecords(options, out, err);
    if (options.RecordFile) {
        std::string complaint;
        int exit = ExitUsage;
        options.Log = StationLog::Open(options, complaint, exit);
        if (!options.Log) {
            outcome.Command = options.Command;
            outcome.Fail(exit == ExitUsage ? UsageFailure(complaint) : RecordFailure(complaint));
            PrintError(err, complaint);
            if (options.Json)
                PrintJson(out, JsonOutcome(outcome));
            return outcome.Exit();
        }
    }
    if (options.Command == "watch") {
        const auto line = LineLink::Start(options);
        if (events)
            return RunWatch(options, out, err, *events);
        const std::unique_ptr<WatchWait> platform = PlatformWatchWait();
        return RunWatch(options, out, err, *platform);
    }

    outcome.Command = options.Command;
    {
        Session session(options.All ? Examination::PlaceOnly : Examination::OpenEach);
        const std::vector<UnreachableUnit> unreachable = UnreachableUnits();
        const std::vector<const Interface *> picked = Select(session, options, unreachable, outcome);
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
        // No scan lists them: list names them after what it found.
        if (options.Command == "list" && !options.Path && !options.Serial && !options.Json) {
            for (const UnreachableUnit &unit : unreachable)
                PrintUnreachable(out, unit);
        }
        // Written before the session closes the interfaces: the outcome points into it.
        if (options.Json) {
            Json document = JsonOutcome(outcome);
            if (options.Command == "list") {
                document["unreachable"] = Json::array();
                for (const UnreachableUnit &unit : unreachable)
                    document["unreachable"].push_back(JsonUnreachable(unit));
            }
            PrintJson(out, document);
        }
    }
    if (outcome.DeniedPath)
        err << AccessDeniedAdvice(*outcome.DeniedPath);
    return outcome.Exit();
}

} // namespace

int RunCli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, WatchWait *events)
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
