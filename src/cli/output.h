// What the commands print: the outcome of each device in text for people and
// in JSON for scripts (the schema is in docs/cli.md; fields are only ever
// added). Device text comes from outside, so text output never passes control
// characters to the terminal.
#pragma once

#include "configuration_report.h"
#include "device_session.h"

#include <nlohmann/json.hpp>

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace zidovizez::cli {

using Json = nlohmann::ordered_json;

struct Failure {
    int Exit = 0;
    std::string Code;   // stable name of the exit code
    std::string Reason; // what the services said, when they said something
    std::string Message;
};

Failure UsageFailure(const std::string &message);
Failure DeviceFailure(const std::string &what, ServiceError error);
// Why an interface could not be opened: permission or otherwise.
Failure OpenFailure(const Interface &iface);

struct DeviceOutcome {
    const Interface *Device = nullptr;
    std::optional<ConfigurationReport> Settings; // as read (get), or before the write (set)
    std::optional<ConfigurationReport> Written;
    std::optional<ConfigurationReport> ReadBack;
    bool Verified = false;
    bool AlreadySet = false; // watch --include-present: held the settings, not written
    std::optional<Failure> Error;
};

struct Outcome {
    std::string Command;
    std::vector<DeviceOutcome> Devices;
    std::optional<Failure> Error; // the failure that sets the exit code
    // An interface that could not be opened for lack of rights: advice follows.
    std::optional<std::string> DeniedPath;

    int Exit() const { return Error ? Error->Exit : 0; }
    // Keeps the first failure.
    void Fail(const Failure &failure);
    // Keeps the most serious failure (the highest exit code), the first of equals.
    void FailWorst(const Failure &failure);
};

// Text output.
std::string Printable(const std::string &text);
// In double quotes, with quotes and backslashes inside escaped: a device
// string among other fields cannot pass for them.
std::string Quoted(const std::string &text);
// "50 ms -> 75 ms", or "50 ms (unchanged)": what set and watch show of a write.
std::string SettingChange(const std::string &before, const std::string &after);
std::string OrUnknown(const std::optional<std::string> &text);
std::string Heading(const Interface &iface);
void PrintField(std::ostream &out, const std::string &name, const std::string &value);
std::string Hex4(std::uint16_t value);
std::string ReportHex(const ConfigurationReport &report);
std::string PulseWidthText(std::uint8_t value);
std::string RatioText(std::uint8_t value);
void PrintError(std::ostream &err, const std::string &message);
// list's fields of one interface.
void PrintInterface(std::ostream &out, const Interface &iface);
// The settings of one device as read.
void PrintSettings(std::ostream &out, const Interface &iface, const ConfigurationReport &report, bool raw);
// What set did to one device: before -> after, verified.
void PrintWrite(std::ostream &out, const DeviceOutcome &outcome, bool raw);

// JSON output: one line, invalid UTF-8 in what it echoes replaced.
Json JsonFailure(const std::optional<Failure> &failure);
// withSettings: get, set and watch; withWrite: set and watch --set.
Json JsonDevice(const DeviceOutcome &outcome, bool withSettings, bool withWrite);
Json JsonOutcome(const Outcome &outcome);
void PrintJson(std::ostream &out, const Json &document);

} // namespace zidovizez::cli
