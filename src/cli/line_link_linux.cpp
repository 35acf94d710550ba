/*
 * Ties the command line to the station library's line forwarder. Start picks the needed values out
 * of the options and hands back a link that owns the forwarder, so the forwarding lives as long as
 * the link does; the two free functions pass their question on to the station code and return its
 * answer as it is.
 */
#include "line_link.h"

#include "arguments.h"
#include "output.h"
#include "line_forwarder.h"
#include "record.h"

#include <iostream>

namespace zidovizez::cli {

namespace {

class ForwardingLink : public LineLink {
public:
    explicit ForwardingLink(station::LineForwarderOptions options, std::function<void(const std::string &)> log)
        : forwarder(std::move(options), std::move(log))
    {
        forwarder.start();
    }

private:
    station::LineForwarder forwarder;
};

} // namespace

std::optional<long long> LineAcknowledged(const std::string &record)
{
    return station::line_acknowledged_seq(record);
}

std::optional<std::string> LineDatabaseProblem(const std::string &uri) { return station::line_uri_problem(uri); }

std::unique_ptr<LineLink> LineLink::Start(const Options &options, std::function<void(const std::string &)> log)
{
    // Without a record file there are no rows to send, so either option missing gives null.
    if (!options.LineDatabase || !options.RecordFile)
        return nullptr;
    station::LineForwarderOptions forwarding;
    forwarding.record_path = *options.RecordFile;
    forwarding.station = options.Station ? *options.Station : station::HostName();
    forwarding.uri = *options.LineDatabase;
    forwarding.poll_interval = std::chrono::milliseconds(200);
    // Calling an empty std::function throws, so a caller that gave no log gets this one before the
    // forwarder does.
    if (!log)
        log = [](const std::string &what) { PrintError(std::cerr, what); };
    return std::make_unique<ForwardingLink>(std::move(forwarding), std::move(log));
}

} // namespace zidovizez::cli
