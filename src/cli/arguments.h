// The command line of zidovizez-cli: what it asks for, checked before any
// device is touched.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace zidovizez::cli {

constexpr char ProgramName[] = "zidovizez-cli";

struct Options {
    std::string Command; // list, get, set or watch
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
};

// Fills options from args (without the program name); returns the complaint
// when they make no sense.
std::optional<std::string> ParseArguments(const std::vector<std::string> &args, Options &options);

// Whether args ask for JSON, for a complaint about args themselves.
bool AsksForJson(const std::vector<std::string> &args);

void PrintHelp(std::ostream &out);

// The ids of this build as the scan matches them: "vid_1209&pid_5318".
std::string MatchTextUtf8();

} // namespace zidovizez::cli
