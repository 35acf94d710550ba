/*
 * Refuses any URI with one fixed message, knows no acknowledged row for a record, and starts no
 * link whatever the options.
 */
#include "line_link.h"

namespace zidovizez::cli {

std::optional<std::string> LineDatabaseProblem(const std::string &)
{
    return std::string("--line-database is not available on this platform");
}

std::optional<long long> LineAcknowledged(const std::string &) { return std::nullopt; }

std::unique_ptr<LineLink> LineLink::Start(const Options &, std::function<void(const std::string &)>) { return nullptr; }

} // namespace zidovizez::cli
