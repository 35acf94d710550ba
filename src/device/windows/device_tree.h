// Where a Windows HID interface sits, from the platform's tree of device
// instances: the HID device's instance, and above it the physical device,
// past the interface nodes ("...&MI_01\...") of a composite USB device and
// the collection nodes ("...&COL02\...") of a HID device with several. Two
// units with the same serial number are two physical devices here, whatever
// their strings say.
//
// An instance id names the port (or the serial number), not the appearance:
// a unit re-plugged gets the id it had. Its arrival time, where the platform
// keeps one, makes the Origin's instance new each time.
//
// Plain code over replaceable calls, so the walk is tested on any platform.
#pragma once

#include "../hid_services.h"

#include <functional>
#include <string>

namespace zidovizez {

struct DeviceTreeCalls {
    // The instance id of the device an interface path belongs to.
    std::function<bool(const std::u16string &interfacePath, std::string &instanceId)> InstanceOf;
    // The instance id of an instance's parent.
    std::function<bool(const std::string &instanceId, std::string &parentId)> ParentOf;
    // When the instance last arrived, in any spelling that changes with each
    // arrival; false (or not given) where the platform does not say.
    std::function<bool(const std::string &instanceId, std::string &arrival)> ArrivalOf;
};

// False when the tree could not be read. A HID device with no parent is a
// physical device of its own.
bool OriginInTree(const DeviceTreeCalls &tree, const std::u16string &interfacePath, Origin &origin);

#ifdef _WIN32
// The configuration manager's tree (cfgmgr32, setupapi).
DeviceTreeCalls PlatformDeviceTree();
#endif

} // namespace zidovizez
