// The device's configuration report and how its two settings map onto the
// window's lists.
//
// One 9-byte HID feature report, always exchanged whole:
//   byte 0     report ID, always 0
//   byte 1     pulse width in milliseconds, 30 to 120 in steps of 5
//   byte 2     encoder ratio n of "1 : n", 1 to 4
//   bytes 3-8  the device's own; never interpreted, always written back as read
#pragma once

#include "hid_services.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace zidovizez {

constexpr std::size_t ConfigurationReportSize = 9;
using ConfigurationReport = std::array<std::uint8_t, ConfigurationReportSize>;

namespace ReportOffset {
constexpr std::size_t ReportId = 0;
constexpr std::size_t PulseWidth = 1;
constexpr std::size_t EncoderRatio = 2;
constexpr std::size_t DeviceBytes = 3;
} // namespace ReportOffset

constexpr int PulseWidthMinMs = 30;
constexpr int PulseWidthMaxMs = 120;
constexpr int PulseWidthStepMs = 5;
constexpr int PulseWidthCount = (PulseWidthMaxMs - PulseWidthMinMs) / PulseWidthStepMs + 1; // 19
constexpr int EncoderRatioMax = 4;
constexpr int EncoderRatioCount = EncoderRatioMax; // 1 : 1 to 1 : 4

// List index to report byte. The index must be in range.
std::uint8_t EncodePulseWidth(int index);
std::uint8_t EncodeEncoderRatio(int index);

// Report byte to list index; nothing when the byte lies outside what the list
// shows. Pulse widths round down to the step below, so 34 shows as 30 ms but 29
// shows nothing rather than a width the device does not have.
std::optional<int> DecodePulseWidth(std::uint8_t value);
std::optional<int> DecodeEncoderRatio(std::uint8_t value);

// Reads the report of an open interface into report. Nothing changes unless
// all 9 bytes came; report ID 0 is asked for whatever report[0] held.
bool ReadReport(FileHandle handle, ConfigurationReport &report);
// Sends report, all 9 bytes, as the interface's feature report; byte 0, the
// report ID, is set to 0 first.
bool WriteReport(FileHandle handle, ConfigurationReport &report);

// Whether a value a user asks for is one the device takes.
bool IsValidPulseWidthMs(int ms);
bool IsValidEncoderRatio(int n);

// The lists' item texts: "  30 ms", "120 ms" and "1 : 3".
std::string PulseWidthItemText(int index);
std::string EncoderRatioItemText(int index);

} // namespace zidovizez
