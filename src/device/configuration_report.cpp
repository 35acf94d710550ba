#include "configuration_report.h"

namespace zidovizez {

std::uint8_t EncodePulseWidth(int index)
{
    return static_cast<std::uint8_t>(PulseWidthMinMs + PulseWidthStepMs * index);
}

std::uint8_t EncodeEncoderRatio(int index)
{
    return static_cast<std::uint8_t>(index + 1);
}

std::optional<int> DecodePulseWidth(std::uint8_t value)
{
    // Unsigned bytes below the minimum would truncate toward index 0; they are
    // widths the list does not have.
    if (value < PulseWidthMinMs)
        return std::nullopt;
    const int index = (value - PulseWidthMinMs) / PulseWidthStepMs;
    if (index >= PulseWidthCount)
        return std::nullopt;
    return index;
}

std::optional<int> DecodeEncoderRatio(std::uint8_t value)
{
    const int index = value - 1;
    if (index < 0 || index >= EncoderRatioCount)
        return std::nullopt;
    return index;
}

bool ReadReport(FileHandle handle, ConfigurationReport &report)
{
    ConfigurationReport read = report;
    read[ReportOffset::ReportId] = 0;
    if (!Services().HidD_GetFeature(handle, read.data(), ConfigurationReportSize))
        return false;
    report = read;
    return true;
}

bool WriteReport(FileHandle handle, ConfigurationReport &report)
{
    report[ReportOffset::ReportId] = 0;
    return Services().HidD_SetFeature(handle, report.data(), ConfigurationReportSize);
}

bool IsValidPulseWidthMs(int ms)
{
    return ms >= PulseWidthMinMs && ms <= PulseWidthMaxMs && (ms - PulseWidthMinMs) % PulseWidthStepMs == 0;
}

bool IsValidEncoderRatio(int n)
{
    return n >= 1 && n <= EncoderRatioMax;
}

std::string PulseWidthItemText(int index)
{
    // Two spaces before a two-digit width: in a proportional font a space is
    // about half a digit wide, so the numbers line up by their last digit.
    const int ms = PulseWidthMinMs + PulseWidthStepMs * index;
    return (ms < 100 ? "  " : "") + std::to_string(ms) + " ms";
}

std::string EncoderRatioItemText(int index)
{
    return "1 : " + std::to_string(index + 1);
}

} // namespace zidovizez
