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
// as the document of get --json (the settings of its one device, or of the
// one with serial number serial among several). Only the two settings are
// ever taken. Returns the complaint when the file cannot be read, is not
// JSON, holds a value outside the lists, a key it does not know, or several
// devices and serial picks none of them.
std::optional<std::string> ReadSettingsFile(const std::string &file, std::istream &input, FileSettings &settings,
                                            const std::optional<std::string> &serial = std::nullopt);

// The allowed values, as the options' complaints name them.
std::string AllowedPulseWidths();
std::string AllowedRatios();

} // namespace zidovizez::cli
