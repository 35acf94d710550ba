// The walk over HID interfaces: each interface's detail record and whether its
// path names the device this build looks for. The window's scan and the tools
// examine interfaces with the same function.
#pragma once

#include "hid_services.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zidovizez {

// A detail record larger than this is no path a platform makes; the interface
// is skipped rather than an allocation of whatever size the service names.
constexpr std::uint32_t MaxDetailDataSize = 64 * 1024;

enum class InterfaceDetail {
    Failed,       // no record: the size or the fetch failed, or memory ran out
    OtherDevice,  // a path without the device match text
    Match,
};

// Examines one interface of an enumeration, in the platform's order: asks
// for the detail record's size (into Length), allocates the record (into
// DetailData, which the caller releases when done with the interface), fetches
// it and reads the path from it into path. The path is read from the record's
// own bytes only, whatever its size and whether or not the service terminated
// it. Throws nothing.
InterfaceDetail ExamineInterface(HidServices &hid, DeviceInfoSetHandle DeviceInfoSet,
                                 const SpDeviceInterfaceData &DeviceInterfaceData, std::uint32_t &Length,
                                 std::unique_ptr<std::uint8_t[]> &DetailData, std::u16string &path);

// Walks every HID interface (class id, interface set, each interface by index,
// ExamineInterface) and calls visit with the path of each one whose path
// carries the device match text. visit runs while the set is alive, so it may
// open the interface as the window's scan does. The set is destroyed once,
// after the last interface. Works on its own state: the window's link state is
// left alone. False when the walk is not the whole truth: the set could not
// be made, or an interface could not be examined (it may be the device's).
bool ForEachMatchingInterface(const std::function<void(const std::u16string &path)> &visit);

// The paths ForEachMatchingInterface visits, in enumeration order.
std::vector<std::u16string> MatchingInterfacePaths();

} // namespace zidovizez
