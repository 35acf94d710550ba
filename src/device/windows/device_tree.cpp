#include "windows/device_tree.h"

#include <algorithm>
#include <cctype>

namespace zidovizez {

namespace {

// "USB\VID_1209&PID_5318&MI_01\7&1A2B&0&0001": a node for one interface of
// a composite device, not the device; the same for a HID collection.
bool IsPartNode(std::string id)
{
    const std::string hardwareId = id.substr(0, id.rfind('\\'));
    std::string upper(hardwareId.size(), ' ');
    std::transform(hardwareId.begin(), hardwareId.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper.find("&MI_") != std::string::npos || upper.find("&COL") != std::string::npos;
}

} // namespace

bool OriginInTree(const DeviceTreeCalls &tree, const std::u16string &interfacePath, Origin &origin)
{
    std::string instance;
    if (!tree.InstanceOf(interfacePath, instance))
        return false;
    std::string above;
    // Nothing above the HID device (Wine's devices hang from no parent): it
    // is a device of its own, as a HID device not on USB is on Linux.
    if (!tree.ParentOf(instance, above))
        above = instance;
    // A few levels at most: a HID collection under a USB interface under the
    // device.
    for (int level = 0; level < 8 && IsPartNode(above); ++level) {
        std::string next;
        if (!tree.ParentOf(above, next))
            return false;
        above = next;
    }
    std::string arrival;
    origin.Instance = tree.ArrivalOf && tree.ArrivalOf(instance, arrival) ? instance + "@" + arrival : instance;
    origin.PhysicalDevice = above;
    return true;
}

} // namespace zidovizez
