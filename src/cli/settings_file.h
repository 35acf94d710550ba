// --settings FILE: the settings a station or a restore writes, kept in a file.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

namespace zidovizez::cli {

struct FileSettings {
    std::optional<int> PulseWidthMs;
    std::optional<int> EncoderRatio;
};

// Reads file ("-": input) as {"pulse_width_ms": MS, "encoder_ratio": N}, or
// as the document of get --json for one device (its settings). Only the two
// settings are ever taken. Returns the complaint when the file cannot be
// read, is not JSON, holds a value outside the lists, a key it does not
// know, or several devices.
std::optional<std::string> ReadSettingsFile(const std::string &file, std::istream &input, FileSettings &settings);

// The allowed values, as the options' complaints name them.
std::string AllowedPulseWidths();
std::string AllowedRatios();

} // namespace zidovizez::cli
