// Units the platform knows but that cannot be reached: on Linux a Model 5318
// whose HID device the kernel made but gave no hidraw node, as when the
// kernel's hidraw nodes (64 per machine) are all taken. No scan lists such a
// unit, so list and watch name it apart, with what to do about it. Elsewhere
// there are none.
#pragma once

#include "output.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace zidovizez::cli {

struct UnreachableUnit {
    std::string Where; // the kernel's HID device: /sys/bus/hid/devices/0003:1209:5318.0041
    std::uint16_t VendorId = 0;
    std::uint16_t ProductId = 0;
    std::optional<std::string> Name;   // maker and product as the kernel has them (HID_NAME)
    std::optional<std::string> Serial; // HID_UNIQ
    std::string Reason;
    std::string Advice;
};

// This build's units that cannot be reached, in the platform's order.
std::vector<UnreachableUnit> UnreachableUnits();

#ifndef _WIN32
// The same, read from the sysfs tree under root ("/sys" for UnreachableUnits).
std::vector<UnreachableUnit> UnreachableUnitsUnder(const std::string &root);
// Where UnreachableUnits looks; tests point it at a tree of their own.
void UseSysfsRoot(const std::string &root);
// The kernel's name of a HID device, "BUS:VENDOR:PRODUCT.NUMBER" in hex; the
// number counts every HID device since boot, so it has 4 digits or more.
bool ParseHidDeviceName(const std::string &name, std::uint16_t &vendor, std::uint16_t &product);
#endif

// list's block for one unit, and watch's fields.
void PrintUnreachable(std::ostream &out, const UnreachableUnit &unit);
std::string UnreachableFields(const UnreachableUnit &unit);
Json JsonUnreachable(const UnreachableUnit &unit);

} // namespace zidovizez::cli
