// The command line of zidovizez-cli: what it asks for, checked before any
// device is touched.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zidovizez::cli {

class StationLog;

constexpr char ProgramName[] = "zidovizez-cli";

struct Options {
    std::string Command; // list, get, set, watch or records
    bool Json = false;
    bool Raw = false;
    bool Help = false;
    bool Version = false;
    bool All = false;       // set: every matching device
    bool WatchSet = false;  // watch --set: write each unit that arrives
    std::optional<std::string> Serial;
    std::optional<std::string> Path;
    std::optional<int> PulseWidthMs;
    std::optional<int> EncoderRatio;
    std::optional<std::string> SettingsFile; // the settings above came from it
    // The station's record (set, watch --set): the file, who writes it.
    std::optional<std::string> RecordFile;
    std::optional<std::string> Station; // also a filter of records
    std::optional<std::string> Operator;
    bool IncludePresent = false; // watch --set: units present at its start too
    std::optional<std::string> LineDatabase; // watch --set --record: where the rows go too
    std::shared_ptr<StationLog> Log; // the record of RecordFile, once opened
    // records DB
    std::string RecordsFile;
    std::optional<std::string> Since, Until;
    bool Csv = false;
};

// Fills options from args (without the program name), the settings of
// --settings included (read from input for "-"); returns the complaint when
// they make no sense.
std::optional<std::string> ParseArguments(const std::vector<std::string> &args, Options &options,
                                          std::istream *input = nullptr);

// Whether args ask for JSON, for a complaint about args themselves.
bool AsksForJson(const std::vector<std::string> &args);

void PrintHelp(std::ostream &out);

// The ids of this build as the scan matches them: "vid_1209&pid_5318".
std::string MatchTextUtf8();

} // namespace zidovizez::cli
