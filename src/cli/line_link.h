// --line-database URI: the station's record sent to the line's PostgreSQL
// database while watch --set runs (src/station/line_forwarder.h), beside the
// watch and never in its way.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zidovizez::cli {

struct Options;

// Why the URI cannot be used (a password in it, not a URI, or no line
// database on this platform); the message never repeats the URI.
std::optional<std::string> LineDatabaseProblem(const std::string &uri);

// The last row of record the line database acknowledged, when a line
// database was ever set for it.
std::optional<long long> LineAcknowledged(const std::string &record);

class LineLink {
public:
    // Sends the rows of --record to --line-database until destroyed; null
    // without --line-database. Its changes of state go to log, or to the
    // standard error stream (which takes lines from any thread).
    static std::unique_ptr<LineLink> Start(const Options &options,
                                           std::function<void(const std::string &)> log = {});
    virtual ~LineLink() = default;
};

} // namespace zidovizez::cli
