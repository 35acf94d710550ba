/*
 * Runs the watch as a long-lived service. A key = value file becomes a watch command line, which
 * RunStation passes to RunCli again and again; the lines the watch prints go through a stream
 * buffer that turns each into a journal entry or prints it plainly. The signal handlers only set
 * flags and raise SIGTERM, and the loop reads those flags once the watch has returned, to choose
 * between ending and reading the file again.
 */
#include "station_service.h"

#include "arguments.h"
#include "cli.h"
#include "output.h"
#include "record.h"
#include "work_pool.h"

#include <nlohmann/json.hpp>
#include <systemd/sd-journal.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <sys/uio.h>

namespace zidovizez::cli {

namespace {

constexpr char DefaultConfig[] = "/etc/zidovizez/station.conf";

// '\r' is in the set so that a file with CRLF line ends reads the same; getline has already taken
// the '\n'.
std::string Trim(const std::string &text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Where a station keeps its password when the URI names no password file:
// the unit's credential (LoadCredential=pgpass:...).
std::string WithCredentialPassfile(const std::string &uri)
{
    const char *credentials = std::getenv("CREDENTIALS_DIRECTORY");
    if (!credentials || uri.find("passfile") != std::string::npos)
        return uri;
    const std::string passfile = std::string(credentials) + "/pgpass";
    // Opened only to see whether the credential is there and readable; if not, the URI goes on
    // unchanged.
    std::ifstream probe(passfile);
    if (!probe)
        return uri;
    // libpq's URI and keyword forms both take passfile as a parameter.
    if (uri.rfind("postgresql://", 0) == 0 || uri.rfind("postgres://", 0) == 0)
        return uri + (uri.find('?') == std::string::npos ? "?" : "&") + "passfile=" + passfile;
    // The keyword form: dbname=line becomes dbname=line passfile='DIR/pgpass', with DIR the
    // credentials directory. In the URI form the parameter follows "?", or "&" when a query is
    // already there.
    return uri + " passfile='" + passfile + "'";
}

} // namespace

StationPlan ParseStationConfig(const std::string &file, std::istream &text)
{
    StationPlan plan;
    std::map<std::string, std::string> values;
    std::string line;
    int number = 0;
    while (std::getline(text, line)) {
        ++number;
        const std::string content = Trim(line);
        if (content.empty() || content[0] == '#')
            continue;
        // Split at the first '=', so a value may hold more of them: in "line_database = host=db
        // dbname=line" the value is "host=db dbname=line".
        const std::size_t equals = content.find('=');
        const std::string where = file + ":" + std::to_string(number) + ": ";
        if (equals == std::string::npos) {
            plan.Problem = where + "not \"key = value\"";
            return plan;
        }
        const std::string key = Trim(content.substr(0, equals));
        const std::string value = Trim(content.substr(equals + 1));
        static const char *const known[] = {"settings", "pulse_width_ms", "encoder_ratio", "station",
                                            "operator", "record", "line_database"};
        if (std::find(std::begin(known), std::end(known), key) == std::end(known)) {
            plan.Problem = where + "unknown key \"" + key + "\"";
            return plan;
        }
        // A repeated key is refused rather than letting the last one win. This message and the
        // next name the key, not its value.
        if (values.count(key)) {
            plan.Problem = where + key + " given twice";
            return plan;
        }
        if (value.empty()) {
            plan.Problem = where + key + " needs a value";
            return plan;
        }
        values[key] = value;
    }
    if (!values.count("record")) {
        plan.Problem = file + ": record = FILE is needed: the station keeps every outcome there";
        return plan;
    }
    std::vector<std::string> &args = plan.WatchArgs;
    // The options follow in the fixed order of the list below, whatever their order in the file.
    // The value of record is not empty here, as the loop refused empty ones.
    args = {"watch", "--set", "--include-present", "--json", "--record", values["record"]};
    for (const auto &[key, option] : {std::pair<const char *, const char *>{"settings", "--settings"},
                                      {"pulse_width_ms", "--pulse-width"},
                                      {"encoder_ratio", "--ratio"},
                                      {"station", "--station"},
                                      {"operator", "--operator"},
                                      {"line_database", "--line-database"}}) {
        if (values.count(key)) {
            args.push_back(option);
            args.push_back(values[key]);
        }
    }
    Options options;
    std::istringstream noInput;
    // The ordinary argument parser judges the finished command line, so a value it refuses is
    // reported with the file's name before a watch is started.
    if (auto complaint = ParseArguments(args, options, &noInput)) {
        plan.Problem = file + ": " + *complaint;
        return plan;
    }
    if (options.LineDatabase) {
        // The parser found the option, so the element after it is its value. It is replaced in
        // place, in the arguments the watch will get.
        auto uri = std::find(args.begin(), args.end(), "--line-database") + 1;
        *uri = WithCredentialPassfile(*uri);
    }
    return plan;
}

StationPlan ReadStationConfig(const std::string &file)
{
    std::ifstream text(file);
    if (!text) {
        StationPlan plan;
        plan.Problem = file + ": cannot be read";
        return plan;
    }
    return ParseStationConfig(file, text);
}

std::map<std::string, std::string> JournalFields(const std::string &jsonLine, const std::string &station)
{
    std::map<std::string, std::string> fields;
    // With exceptions turned off, text that is not JSON comes back as a discarded value, and the
    // line is then logged whole as MESSAGE.
    const nlohmann::json line = nlohmann::json::parse(jsonLine, nullptr, false);
    if (line.is_discarded() || !line.is_object()) {
        fields["MESSAGE"] = jsonLine;
        fields["PRIORITY"] = "6";
        return fields;
    }
    auto text = [](const nlohmann::json &value) {
        return value.is_string() ? value.get<std::string>() : value.is_null() ? std::string() : value.dump();
    };
    const std::string event = text(line.value("event", nlohmann::json()));
    fields["ZIDOVIZEZ_EVENT"] = event;
    fields["ZIDOVIZEZ_STATION"] = station;
    // The outcome starts as the event itself, which stays for lines without a device and for
    // "unplugged", where nothing was set. A device's error object replaces it with the error's
    // code, and other device lines become "already_set" or "ok".
    std::string outcome = event, serial, path, message;
    bool failed = event == "error";
    if (line.contains("device") && line["device"].is_object()) {
        const nlohmann::json &device = line["device"];
        serial = text(device.value("serial_number", nlohmann::json()));
        path = text(device.value("path", nlohmann::json()));
        const nlohmann::json error = device.value("error", nlohmann::json());
        if (error.is_object()) {
            outcome = text(error.value("code", nlohmann::json()));
            message = text(error.value("message", nlohmann::json()));
            failed = true;
        } else if (event != "unplugged") {
            outcome = line.value("already_set", false) ? "already_set" : "ok";
        }
        if (device.contains("verified"))
            fields["ZIDOVIZEZ_VERIFIED"] = device["verified"].dump();
    }
    if (line.contains("attempt"))
        fields["ZIDOVIZEZ_ATTEMPT"] = text(line["attempt"]);
    if (line.contains("will_retry"))
        fields["ZIDOVIZEZ_WILL_RETRY"] = text(line["will_retry"]);
    if (!serial.empty())
        fields["ZIDOVIZEZ_SERIAL"] = serial;
    if (!path.empty())
        fields["ZIDOVIZEZ_PATH"] = path;
    fields["ZIDOVIZEZ_OUTCOME"] = outcome;
    // Serial A1 at /dev/hidraw3 that was unplugged reads "A1 at /dev/hidraw3: unplugged"; when
    // outcome and event differ, both are given, as in "EVENT, ok". "unit" stands in for an absent
    // serial number.
    std::string summary = (serial.empty() ? std::string("unit") : serial) + (path.empty() ? "" : " at " + path) +
                          ": " + (event == outcome ? event : event + ", " + outcome);
    if (!message.empty())
        summary += ": " + message;
    // These two events speak of the watch, not of a unit, so the summary built above is dropped.
    if (event == "error" || event == "stopped")
        summary = event + (line.contains("message") ? ": " + text(line["message"]) : std::string());
    fields["MESSAGE"] = summary;
    // Syslog levels: 3 is an error, 6 is informational.
    fields["PRIORITY"] = failed ? "3" : "6";
    return fields;
}

namespace {

// The watch's lines, one journal entry each when the journal took standard
// output (systemd says so in JOURNAL_STREAM), printed as they are otherwise.
class JournalLines : public std::streambuf {
public:
    JournalLines(std::ostream &plain, std::string station) : plain(plain), station(std::move(station))
    {
        toJournal = std::getenv("JOURNAL_STREAM") != nullptr;
    }
    void SetStation(std::string name) { station = std::move(name); }

protected:
    // No put area is ever set, so each character written arrives here and collects in pending
    // until a newline completes the entry.
    int overflow(int c) override
    {
        if (c == traits_type::eof())
            return 0;
        if (c == '\n') {
            Emit();
            pending.clear();
        } else {
            pending += static_cast<char>(c);
        }
        return c;
    }
    // Leaves pending alone: a flush in the middle of a line must not split it into two entries.
    int sync() override
    {
        plain.flush();
        return 0;
    }

private:
    void Emit()
    {
        if (!toJournal) {
            plain << pending << std::endl;
            return;
        }
        const auto fields = JournalFields(pending, station);
        std::vector<std::string> items;
        for (const auto &[name, value] : fields)
            items.push_back(name + "=" + value);
        items.push_back("ZIDOVIZEZ_JSON=" + pending);
        // Filled only once items is complete, because the entries point into its strings and a
        // later push_back could move them.
        std::vector<iovec> vector;
        for (std::string &item : items)
            vector.push_back({item.data(), item.size()});
        if (sd_journal_sendv(vector.data(), static_cast<int>(vector.size())) < 0)
            plain << pending << std::endl; // the journal gone: standard output still reaches it or a log
    }

    std::ostream &plain;
    std::string station;
    std::string pending;
    bool toJournal = false;
};

// volatile sig_atomic_t is what a signal handler may write. RunStation clears reloadAsked before
// each watch; stopAsked is never cleared, so a stop once noted stays.
volatile std::sig_atomic_t reloadAsked = 0;
volatile std::sig_atomic_t reloadRaising = 0;
volatile std::sig_atomic_t stopAsked = 0;

// reloadAsked is set before the raise, so the loop sees a reload when the watch returns.
// reloadRaising tells OnStop that this SIGTERM is not a real stop.
void OnReload(int)
{
    reloadAsked = 1;
    // Ends the running watch as a stop would (its own handler), or lands in
    // OnStop between two watches; raise() runs the handler before it returns.
    reloadRaising = 1;
    std::raise(SIGTERM);
    reloadRaising = 0;
}

void OnStop(int)
{
    if (!reloadRaising)
        stopAsked = 1;
}

// Falls back to the host name as StationLog::Open does, so journal entries and record rows carry
// the same station name.
std::string StationOf(const std::vector<std::string> &args)
{
    auto name = std::find(args.begin(), args.end(), "--station");
    return name != args.end() && name + 1 != args.end() ? *(name + 1) : station::HostName();
}

} // namespace

int RunStation(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    std::string config = DefaultConfig;
    bool check = false;
    // Starts at 1 to pass over the command word. A --config with nothing after it falls through to
    // the usage error.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--check") {
            check = true;
        } else if (args[i] == "--config" && i + 1 < args.size()) {
            config = args[++i];
        } else {
            PrintError(err, "station takes --config FILE and --check, not '" + args[i] + "'");
            return ExitUsage;
        }
    }
    StationPlan plan = ReadStationConfig(config);
    if (plan.Problem) {
        PrintError(err, *plan.Problem);
        return ExitUsage;
    }
    if (check) {
        out << config << ": holds\n";
        return ExitOk;
    }

    struct sigaction stop {}, reload {};
    stop.sa_handler = OnStop;
    reload.sa_handler = OnReload;
    // The masks must stay empty: were SIGTERM blocked during OnReload, it would arrive after
    // reloadRaising is back to 0 and count as a stop.
    sigemptyset(&stop.sa_mask);
    sigemptyset(&reload.sa_mask);
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGHUP, &reload, nullptr);

    JournalLines lines(out, StationOf(plan.WatchArgs));
    std::ostream journal(&lines);
    for (;;) {
        reloadAsked = 0;
        const int exit = RunCli(plan.WatchArgs, journal, err);
        journal.flush();
        // A watch that ended by itself, or whose own handler took the stop, leaves both flags at 0
        // and ends the service here with its exit code.
        if (stopAsked || !reloadAsked)
            return exit;
        // A unit's attempt the stopped watch left on a hung device ends first:
        // the next watch must not try the same unit beside it.
        AwaitWorkLeftRunning();
        // A refused file leaves plan untouched, so the next turn of the loop starts the watch
        // again with the old arguments.
        StationPlan next = ReadStationConfig(config);
        if (next.Problem) {
            PrintError(err, "reload refused, the configuration it had is kept: " + *next.Problem);
        } else {
            plan = std::move(next);
            // Changed between two watches, so lines of the old one are never logged under the new
            // station name.
            lines.SetStation(StationOf(plan.WatchArgs));
            err << "zidovizez-cli: configuration reloaded from " << config << std::endl;
        }
    }
}

} // namespace zidovizez::cli
