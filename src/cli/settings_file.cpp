/*
 * Turns a settings file, or standard input, into the two optional settings. ReadSettingsFile loads
 * the whole text, parses it and tells the two document forms apart by the top-level key "devices",
 * then hands the object that holds the settings to TakeSettings, which checks each number through
 * TakeValue. Complaints travel back as returned strings, with nullopt meaning success, and JSON
 * syntax errors are caught and turned into such a string too.
 */
#include "settings_file.h"

#include "configuration_report.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <istream>
#include <iterator>
#include <sstream>

namespace zidovizez::cli {

namespace {

using Json = nlohmann::json;

// "parse error at line 2, column 5: syntax error ...", without the library's prefix.
std::string ParseErrorText(const Json::parse_error &error)
{
    std::string what = error.what();
    // The library's bracketed prefix spells it "parse_error" with an underscore, so this search
    // with a space skips the prefix and finds the readable part.
    const std::size_t at = what.find("parse error");
    if (at != std::string::npos)
        return what.substr(at);
    return what.substr(what.find(']') == std::string::npos ? 0 : what.find(']') + 2);
}

// On a complaint into keeps what it held. 4294967298 is stopped by the 0xFF bound before
// get<int>() could turn it into 2; 2.0 and "2" are refused as well, since neither is a JSON
// integer.
std::optional<std::string> TakeValue(const std::string &name, const Json &value, const Json &key,
                                     std::optional<int> &into, bool (*valid)(int), const std::string &allowed)
{
    // Compared as JSON first: a number beyond int must not wrap into an allowed one.
    if (!value.is_number_integer() || value < 0 || value > 0xFF || !valid(value.get<int>()))
        return name + ": " + std::string(key) + " " + value.dump() + " is not allowed; allowed: " + allowed;
    into = value.get<int>();
    return std::nullopt;
}

// Both wrappers give the checks the one signature TakeValue takes by pointer; they are only asked
// about 0 to 255.
bool ValidPulseWidth(int value) { return IsValidPulseWidthMs(value); }
bool ValidRatio(int value) { return IsValidEncoderRatio(value); }

// The two settings of an object; with get's document, the other fields of
// its settings (validity, report bytes) are what the device said, not asks.
std::optional<std::string> TakeSettings(const std::string &name, const Json &object, bool fromGet,
                                        FileSettings &settings)
{
    // Keys come in sorted order and the first complaint ends the walk, so a good encoder_ratio is
    // already stored when a bad pulse_width_ms is found: use settings only after nullopt. An empty
    // object passes and sets nothing.
    for (const auto &[key, value] : object.items()) {
        if (key == "pulse_width_ms") {
            if (auto complaint = TakeValue(name, value, key, settings.PulseWidthMs, ValidPulseWidth, AllowedPulseWidths()))
                return complaint;
        } else if (key == "encoder_ratio") {
            if (auto complaint = TakeValue(name, value, key, settings.EncoderRatio, ValidRatio, AllowedRatios()))
                return complaint;
        } else if (!fromGet || (key != "pulse_width_valid" && key != "encoder_ratio_text" &&
                                key != "encoder_ratio_valid" && key != "report")) {
            return name + ": unknown key \"" + key + "\" (pulse_width_ms, encoder_ratio)";
        }
    }
    return std::nullopt;
}

} // namespace

std::string AllowedPulseWidths()
{
    // Built from the same index tables that encode the values, so a value added there shows up in
    // the complaints too.
    std::string list;
    for (int index = 0; index < PulseWidthCount; ++index)
        list += (index ? ", " : "") + std::to_string(EncodePulseWidth(index));
    return list;
}

std::string AllowedRatios()
{
    std::string list;
    for (int index = 0; index < EncoderRatioCount; ++index)
        list += (index ? ", " : "") + std::to_string(EncodeEncoderRatio(index));
    return list;
}

std::optional<std::string> ReadSettingsFile(const std::string &file, std::istream &input, FileSettings &settings,
                                            const std::optional<std::string> &serial)
{
    const std::string name = file == "-" ? std::string("--settings - (standard input)") : "--settings " + file;
    std::string text;
    if (file == "-") {
        text.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
        if (input.bad())
            return name + ": cannot be read";
    } else {
        std::ifstream stream(file, std::ios::binary);
        if (!stream)
            return name + ": cannot be read (no such file, or no right to read it)";
        std::ostringstream content;
        // An empty file inserts nothing, which marks content as failed but not stream; the text is
        // then empty and the parser refuses it as not JSON.
        content << stream.rdbuf();
        if (stream.bad())
            return name + ": cannot be read";
        text = content.str();
    }

    Json document;
    try {
        document = Json::parse(text);
    } catch (const Json::parse_error &error) {
        return name + ": not JSON: " + ParseErrorText(error);
    }
    if (!document.is_object())
        return name + ": not a JSON object of settings ({\"pulse_width_ms\": MS, \"encoder_ratio\": N})";

    if (!document.contains("devices"))
        return TakeSettings(name, document, false, settings);

    // What get --json printed.
    const Json &devices = document["devices"];
    if (!devices.is_array() || devices.empty())
        return name + ": the document names no device";
    // A lone device is taken without comparing its serial number with serial; only a choice among
    // several needs it.
    const Json *chosen = &devices.front();
    if (devices.size() > 1) {
        // The unit set is the one saved: its serial number tells which.
        std::size_t matches = 0;
        for (const Json &candidate : devices) {
            if (serial && candidate.is_object() && candidate.contains("serial_number") &&
                candidate["serial_number"] == *serial) {
                chosen = &candidate;
                ++matches;
            }
        }
        // Exactly one match is needed. Two devices with the same serial number are refused as
        // "several", and without a serial nothing matches, so the document is refused.
        if (matches != 1)
            return name + ": the document holds " + std::to_string(devices.size()) + " devices" +
                   (serial ? std::string(matches ? ", several" : ", none") + " with serial number " + *serial
                           : std::string()) +
                   "; save one with get --serial S --json (or --path P)";
    }
    const Json &device = *chosen;
    // Each key is tested before it is read, because operator[] on a const object must not be given
    // an absent key.
    if (!device.is_object() || !device.contains("settings") || !device["settings"].is_object())
        return name + ": the document holds no settings for its device (was it read?)";
    return TakeSettings(name, device["settings"], true, settings);
}

} // namespace zidovizez::cli
