// Parsed with CLI11. Every option belongs to the program rather than to one
// command, so scripts may put them before or after the command as they always
// could; which option goes with which command is checked afterwards, in words
// that name the allowed values.
#include "arguments.h"

#include "configuration_report.h"
#include "device_match.h"
#include "device_strings.h"
#include "line_link.h"
#include "settings_file.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <ostream>

namespace zidovizez::cli {

namespace {

const char *const Commands[] = {"list", "get", "set", "watch", "records"};
constexpr char CommandList[] = "list, get, set, watch or records";

// Digits only: "50ms", "+50" or " 50" are not numbers a script meant.
std::optional<int> ParseNumber(const std::string &text)
{
    // Six digits reach at most 999999, which fits an int, so the sum below cannot overflow.
    // Leading zeros count towards the six.
    if (text.empty() || text.size() > 6)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Moves the digits read so far one decimal place up: "120" gives 1, then 12, then 120.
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
    // With the spaces gone, "1 : 3" has become "1:3" and loses its first two characters, while
    // "12" has no colon and stays whole. A bare "1:" becomes empty, which ParseNumber turns down.
    if (compact.compare(0, 2, "1:") == 0)
        compact.erase(0, 2);
    return ParseNumber(compact);
}

// A value option: each use is kept, so "given twice" and "needs a value" can
// be told in our words rather than the parser's.
CLI::Option *AddValue(CLI::App &app, const std::string &name, std::vector<std::string> &values)
{
    // A minimum of 0 lets an option without a value through to OneValue, TakeAll keeps repeated
    // uses for it to count, and refusing extra arguments stops one use from swallowing the words
    // after its value.
    return app.add_option(name, values)
        ->expected(0, 1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
}

// The one value of an option, or the complaint.
std::optional<std::string> OneValue(const CLI::App &app, const std::string &name,
                                    const std::vector<std::string> &values, std::optional<std::string> &value)
{
    const std::size_t uses = app.count(name);
    // An option that was not used leaves value empty, which is how the later checks know it was
    // left out.
    if (uses == 0)
        return std::nullopt;
    if (uses > 1)
        return name + " given twice";
    // An option at the end of the line and one given an empty text get the same complaint.
    if (values.empty() || values.front().empty())
        return name + " needs a value";
    value = values.front();
    return std::nullopt;
}

} // namespace

// Looks at the raw words, so it can answer even when parsing stopped before options.Json was
// filled. Only the exact word counts: "--json=yes" does not.
bool AsksForJson(const std::vector<std::string> &args)
{
    for (const std::string &arg : args) {
        if (arg == "--json")
            return true;
    }
    return false;
}

std::optional<std::string> ParseArguments(const std::vector<std::string> &args, Options &options, std::istream *input)
{
    CLI::App app{"", ProgramName};
    app.set_help_flag();
    app.allow_extras();
    app.require_subcommand(0, 1);
    // On Windows CLI11 would take "/x" for an option; a value such as a path may
    // start with '/' there too.
    app.allow_windows_style_options(false);

    std::vector<std::string> serial, path, pulseWidth, ratio, settings, record, station, operatorName, since, until,
        lineDatabase;
    app.add_flag("-h,--help", options.Help)->disable_flag_override();
    app.add_flag("--version", options.Version)->disable_flag_override();
    app.add_flag("--json", options.Json)->disable_flag_override();
    app.add_flag("--raw", options.Raw)->disable_flag_override();
    app.add_flag("--all", options.All)->disable_flag_override();
    app.add_flag("--set", options.WatchSet)->disable_flag_override();
    app.add_flag("--include-present", options.IncludePresent)->disable_flag_override();
    app.add_flag("--csv", options.Csv)->disable_flag_override();
    AddValue(app, "--settings", settings);
    AddValue(app, "--record", record);
    AddValue(app, "--station", station);
    AddValue(app, "--operator", operatorName);
    AddValue(app, "--line-database", lineDatabase);
    AddValue(app, "--since", since);
    AddValue(app, "--until", until);
    AddValue(app, "--serial", serial);
    AddValue(app, "--path", path);
    AddValue(app, "--pulse-width", pulseWidth);
    AddValue(app, "--ratio", ratio);
    for (const char *name : Commands) {
        CLI::App *command = app.add_subcommand(name);
        command->set_help_flag();
        command->allow_extras();
        command->fallthrough(); // its options are the program's
    }
    app.add_subcommand("help")->set_help_flag();

    // CLI11 wants the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError &error) {
        // CLI11 names a flag given a value ("--json=yes") by its bare name.
        const std::string what = error.what();
        const std::size_t flagEnd = what.find(" was given a disallowed flag override");
        if (flagEnd != std::string::npos)
            return "--" + what.substr(0, flagEnd) + " takes no value";
        return what;
    }

    std::optional<std::string> pulseWidthText, ratioText;
    for (const auto &[name, values, value] :
         {std::tuple<const char *, std::vector<std::string> &, std::optional<std::string> &>{"--serial", serial, options.Serial},
          {"--path", path, options.Path},
          {"--pulse-width", pulseWidth, pulseWidthText},
          {"--ratio", ratio, ratioText},
          {"--settings", settings, options.SettingsFile},
          {"--record", record, options.RecordFile},
          {"--station", station, options.Station},
          {"--operator", operatorName, options.Operator},
          {"--since", since, options.Since},
          {"--until", until, options.Until},
          {"--line-database", lineDatabase, options.LineDatabase}}) {
        if (auto complaint = OneValue(app, name, values, value))
            return complaint;
    }

    const std::vector<CLI::App *> chosen = app.get_subcommands();
    if (!chosen.empty())
        options.Command = chosen.front()->get_name();
    std::vector<std::string> extras = app.remaining();
    if (!chosen.empty()) {
        const std::vector<std::string> own = chosen.front()->remaining();
        extras.insert(extras.begin(), own.begin(), own.end());
    }
    if (options.Command == "help") {
        options.Help = true;
        options.Command.clear();
    }
    if (options.Help || options.Version)
        return std::nullopt;
    for (const std::string &extra : extras) {
        if (options.Command == "records" && options.RecordsFile.empty() && !extra.empty() &&
            (extra[0] != '-' || extra == "-")) {
            options.RecordsFile = extra;
            continue;
        }
        if (!extra.empty() && extra[0] == '-')
            return "unknown option '" + extra + "'";
        if (options.Command.empty())
            return "unknown command '" + extra + "' (" + CommandList + ")";
        return "unexpected argument '" + extra + "'";
    }
    if (options.Command.empty())
        return "no command given (" + std::string(CommandList) + ")";

    const bool writes = options.Command == "set" || options.WatchSet;
    const bool records = options.Command == "records";
    if (records && options.RecordsFile.empty())
        return std::string("records needs the record's file: records DB");
    if (records && options.RecordsFile == "-")
        return std::string("records reads a database file, not standard input");
    if (!records && (options.Since || options.Until || options.Csv))
        return std::string("--since, --until and --csv belong to the records command");
    if (records && (options.Path || options.Raw || options.All || options.WatchSet || pulseWidthText || ratioText ||
                    options.SettingsFile || options.RecordFile || options.Operator || options.IncludePresent))
        return std::string("records takes --serial, --station, --since, --until, --json or --csv");
    if (records && options.Csv && options.Json)
        return std::string("--csv and --json do not go together");
    if (!writes && !records && (options.SettingsFile || options.RecordFile || options.Station || options.Operator))
        return std::string("--settings, --record, --station and --operator belong to the set command and to watch --set");
    if (writes && !options.RecordFile && (options.Station || options.Operator))
        return std::string("--station and --operator name who writes the record: they go with --record DB");
    if (options.IncludePresent && !options.WatchSet)
        return std::string("--include-present belongs to watch --set");
    if (options.LineDatabase && (!options.WatchSet || !options.RecordFile))
        return std::string("--line-database belongs to watch --set with --record DB: the line gets the record's rows");
    if (options.LineDatabase)
        if (auto problem = LineDatabaseProblem(*options.LineDatabase))
            return problem;
    if (records)
        return std::nullopt;
    if (options.All && options.Command != "set")
        return std::string("--all belongs to the set command");
    if (options.WatchSet && options.Command != "watch")
        return std::string("--set belongs to the watch command");
    if (!writes && (pulseWidthText || ratioText))
        return std::string("--pulse-width and --ratio belong to the set command and to watch --set");
    if (options.Command == "list" && options.Raw)
        return std::string("--raw belongs to the get and set commands and to watch");
    if (writes && !pulseWidthText && !ratioText && !options.SettingsFile)
        return options.Command + (options.WatchSet ? " --set" : "") +
               " needs --pulse-width MS, --ratio N or both, or --settings FILE";
    if ((options.All || options.Command == "watch") && (options.Serial || options.Path))
        return options.Command + (options.All ? " --all" : "") +
               " takes every matching device: --serial and --path do not go with it";

    if (pulseWidthText) {
        options.PulseWidthMs = ParseNumber(*pulseWidthText);
        if (!options.PulseWidthMs || !IsValidPulseWidthMs(*options.PulseWidthMs))
            return "--pulse-width " + *pulseWidthText + ": a pulse width must be " + std::to_string(PulseWidthMinMs) +
                   " to " + std::to_string(PulseWidthMaxMs) + " ms in steps of " + std::to_string(PulseWidthStepMs) +
                   "; allowed: " + AllowedPulseWidths();
    }
    if (ratioText) {
        options.EncoderRatio = ParseRatio(*ratioText);
        if (!options.EncoderRatio || !IsValidEncoderRatio(*options.EncoderRatio))
            return "--ratio " + *ratioText + ": an encoder ratio must be 1 to " + std::to_string(EncoderRatioMax) +
                   " (for 1 : 1 to 1 : " + std::to_string(EncoderRatioMax) + "); allowed: " + AllowedRatios();
    }
    if (options.SettingsFile) {
        FileSettings fromFile;
        if (auto complaint = ReadSettingsFile(*options.SettingsFile, input ? *input : std::cin, fromFile, options.Serial))
            return complaint;
        // Either place may be the one meant: neither is guessed.
        if (fromFile.PulseWidthMs && options.PulseWidthMs)
            return "--pulse-width and --settings " + *options.SettingsFile +
                   " both give the pulse width: give it in one place only";
        if (fromFile.EncoderRatio && options.EncoderRatio)
            return "--ratio and --settings " + *options.SettingsFile + " both give the encoder ratio: give it in one place only";
        if (!fromFile.PulseWidthMs && !fromFile.EncoderRatio && !options.PulseWidthMs && !options.EncoderRatio)
            return "--settings " + *options.SettingsFile + ": holds neither pulse_width_ms nor encoder_ratio";
        if (fromFile.PulseWidthMs)
            options.PulseWidthMs = fromFile.PulseWidthMs;
        if (fromFile.EncoderRatio)
            options.EncoderRatio = fromFile.EncoderRatio;
    }
    return std::nullopt;
}

std::string MatchTextUtf8()
{
    // Each UTF-16 unit is copied to one UTF-32 code point, which would split a surrogate pair into
    // two invalid ones.
    const std::u16string &match = DeviceMatchText();
    return ToUtf8(std::u32string(match.begin(), match.end())); // ASCII only
}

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
        << "  set --all            the same for every matching device, side by side\n"
        << "  watch                runs until interrupted; one line per device plugged in or out\n"
        << "  watch --set          the same, and writes the settings to each device that arrives\n"
        << "  records DB           the rows of a station's record (--record), newest last\n"
        << "\n"
        << "Options:\n"
        << "  --pulse-width MS     (set, watch --set) " << PulseWidthMinMs << " to " << PulseWidthMaxMs << " in steps of "
        << PulseWidthStepMs << "\n"
        << "  --ratio N            (set, watch --set) encoder ratio 1 : N, N from 1 to " << EncoderRatioMax << "\n"
        << "  --settings FILE      (set, watch --set) the settings from a JSON file ('-': standard\n"
        << "                       input): {\"pulse_width_ms\": MS, \"encoder_ratio\": N}, or what\n"
        << "                       get --json printed for one device; a setting given here and\n"
        << "                       as an option is refused\n"
        << "  --record DB          (set, watch --set) one row per unit's outcome in the SQLite\n"
        << "                       file DB, on disk before the outcome is printed\n"
        << "  --station NAME       (with --record) the station's name; default: the host name\n"
        << "                       (records: only this station's rows)\n"
        << "  --operator NAME      (with --record) who runs the station\n"
        << "  --include-present    (watch --set) also the units there when it starts; one that\n"
        << "                       holds the settings already is recorded, not written\n"
        << "  --since T, --until T (records) rows from, to UTC time T (2027-01-05T03:42:05.123Z\n"
        << "                       or a leading part of it: --until 2027-01-05 takes that day)\n"
        << "  --csv                (records) CSV, RFC 4180\n"
        << "  --serial S           only the device with serial number S (records: its rows)\n"
        << "  --path P             only the interface with path P, as list shows it\n"
        << "  --raw                (get, set, watch) also the report's 9 bytes in hexadecimal\n"
        << "  --json               JSON on standard output: one document, or for watch one\n"
        << "                       object per line\n"
        << "  -h, --help           this text\n"
        << "  --version            the program's version\n"
        << "\n"
        << "set changes only the settings given; the device's other bytes go back as read.\n"
        << "With several devices, set needs --serial, --path or --all.\n"
        << "\n"
        << "Exit status:\n"
        << "  0 success              2 bad arguments (nothing written)\n"
        << "  3 no device            4 permission denied (see the advice printed)\n"
        << "  5 device error         6 the device does not hold what was written\n"
        << "  7 several devices match; choose one with --serial or --path\n"
        << "  9 the record (--record) cannot take a row: the unit was left unwritten\n"
        << "set --all exits with the most serious code of its devices (9, 6, 5, 4, then 3).\n"
        << "watch exits 0 when interrupted, 5 when it cannot wait for device events.\n"
        << "\n"
        << "See " << ProgramName << "(1).\n";
}

} // namespace zidovizez::cli
