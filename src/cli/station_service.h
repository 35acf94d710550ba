// zidovizez-cli station: the station as a service (zidovizez-station.service).
//
// Reads its configuration file, runs watch --set --include-present with the
// record (and the line database) it names, and sends each outcome to the
// journal as an entry with fields of its own. SIGHUP re-reads the file: a
// configuration that holds replaces the old one (the watch starts again, and
// units present then are provisioned, so none is missed); one that does not
// is refused and logged, and the old one kept.
#pragma once

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zidovizez::cli {

// The watch command line a configuration stands for, or why it does not hold
// (the file's name and line first; never a value that may hold a secret).
struct StationPlan {
    std::vector<std::string> WatchArgs;
    std::optional<std::string> Problem;
};
StationPlan ReadStationConfig(const std::string &file);
StationPlan ParseStationConfig(const std::string &file, std::istream &text);

// One journal entry's fields for a line watch --json printed: MESSAGE,
// PRIORITY and ZIDOVIZEZ_* (SERIAL, OUTCOME, EVENT, PATH, ATTEMPT, ...).
std::map<std::string, std::string> JournalFields(const std::string &jsonLine, const std::string &station);

// station [--config FILE] [--check]
int RunStation(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);

} // namespace zidovizez::cli
