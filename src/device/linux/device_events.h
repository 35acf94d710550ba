// Linux's device events (udev's monitor): the rule that tells our nodes from others.
#pragma once

#include "../device_events.h"

#include <string>

namespace zidovizez {

// The device a hidraw node's sysfs path belongs to, from the kernel's name of
// its HID device: ".../0003:1209:5318.0004/hidraw/hidraw3" is bus 3, vendor
// 1209, product 5318. Read from the path alone, so it answers for a node that
// is already gone.
bool DevicePathIsOurs(const std::string &sysfsPath);

} // namespace zidovizez
