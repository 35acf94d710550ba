// Linux: the kernel lists every HID device under /sys/bus/hid/devices, named
// "BUS:VENDOR:PRODUCT.NUMBER"; one that hidraw took has a "hidraw" folder
// holding its node. hidraw makes at most 64 nodes (HIDRAW_MAX_DEVICES): a
// unit past them is probed, finds no node and no driver keeps it, and it
// stays so until it is plugged in again.
#include "unreachable_units.h"

#include "device_match.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace zidovizez::cli {

namespace {

constexpr std::size_t HidrawNodes = 64;

// Built on first use, so it is ready however early it is called. UseSysfsRoot assigns through the
// returned reference.
std::string &SysfsRoot()
{
    static std::string root = "/sys";
    return root;
}

// A folder that is missing or cannot be opened gives an empty list, just as an empty folder does.
// The search for hidraw nodes relies on this.
std::vector<std::string> Entries(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (const dirent *entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        }
        closedir(dir);
    }
    // readdir promises no order; sorting by name keeps the units in the same order from call to
    // call.
    std::sort(names.begin(), names.end());
    return names;
}

bool ParseHex(const std::string &text, unsigned long max, unsigned long &value)
{
    // strtoul alone would accept leading spaces, a sign or "0x", and would stop quietly at the
    // first bad character, so the text must be hex digits throughout.
    if (text.empty() || text.size() > 16 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    value = std::strtoul(text.c_str(), nullptr, 16);
    return value <= max;
}

// HID_NAME and HID_UNIQ from the HID device's uevent file.
void ReadNames(const std::string &device, UnreachableUnit &unit)
{
    std::ifstream uevent(device + "/uevent");
    for (std::string line; std::getline(uevent, line);) {
        // rfind from position 0 tests for a prefix, and both prefixes are 9 characters long. A
        // uevent file that cannot be read leaves both fields unset, and an empty HID_UNIQ leaves
        // Serial unset.
        if (line.rfind("HID_NAME=", 0) == 0)
            unit.Name = line.substr(9);
        else if (line.rfind("HID_UNIQ=", 0) == 0 && line.size() > 9)
            unit.Serial = line.substr(9);
    }
}

} // namespace

bool ParseHidDeviceName(const std::string &name, std::uint16_t &vendor, std::uint16_t &product)
{
    const std::size_t first = name.find(':');
    // A missing separator carries npos forward, so the one check on dot covers all three. In
    // "0003:1209:5318.0041" they are found at 4, 9 and 14, which gives vendor 0x1209 and product
    // 0x5318.
    const std::size_t second = first == std::string::npos ? first : name.find(':', first + 1);
    const std::size_t dot = second == std::string::npos ? second : name.find('.', second + 1);
    if (dot == std::string::npos)
        return false;
    unsigned long bus = 0, v = 0, p = 0, number = 0;
    if (!ParseHex(name.substr(0, first), 0xFFFF, bus) || !ParseHex(name.substr(first + 1, second - first - 1), 0xFFFF, v) ||
        !ParseHex(name.substr(second + 1, dot - second - 1), 0xFFFF, p) ||
        !ParseHex(name.substr(dot + 1), 0xFFFFFFFFul, number))
        return false;
    // Written only once all four parts have parsed, so a failed call leaves the caller's values
    // alone. The 0xFFFF limit means the casts lose nothing.
    vendor = static_cast<std::uint16_t>(v);
    product = static_cast<std::uint16_t>(p);
    return true;
}

std::vector<UnreachableUnit> UnreachableUnitsUnder(const std::string &root)
{
    std::vector<UnreachableUnit> units;
    const std::string devices = root + "/bus/hid/devices";
    for (const std::string &name : Entries(devices)) {
        UnreachableUnit unit;
        if (!ParseHidDeviceName(name, unit.VendorId, unit.ProductId) || unit.VendorId != VendorId ||
            unit.ProductId != ProductId)
            continue;
        unit.Where = devices + "/" + name;
        // A unit with a node can be reached, so it is left out.
        if (!Entries(unit.Where + "/hidraw").empty())
            continue;
        ReadNames(unit.Where, unit);
        // Counts the nodes of all devices, and only chooses the wording: the unit is reported
        // either way. With 12 entries the reason ends "(12 of 64 taken)".
        const std::size_t nodes = Entries(root + "/class/hidraw").size();
        unit.Reason = nodes >= HidrawNodes
                          ? "the kernel gave it no hidraw node: all " + std::to_string(HidrawNodes) +
                                " it can make are taken"
                          : "the kernel gave it no hidraw node (" + std::to_string(nodes) + " of " +
                                std::to_string(HidrawNodes) + " taken)";
        unit.Advice = "unplug HID devices you do not need (other units, spare keyboards and mice), "
                      "then unplug this unit and plug it in again";
        units.push_back(std::move(unit));
    }
    return units;
}

std::vector<UnreachableUnit> UnreachableUnits() { return UnreachableUnitsUnder(SysfsRoot()); }

void UseSysfsRoot(const std::string &root) { SysfsRoot() = root; }

} // namespace zidovizez::cli
