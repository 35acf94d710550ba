#include "device_events.h"

#include <algorithm>
#include <cctype>

namespace zidovizez {

void DeviceChanges::Add(const DeviceChanges &more)
{
    Arrived.insert(Arrived.end(), more.Arrived.begin(), more.Arrived.end());
    Left.insert(Left.end(), more.Left.begin(), more.Left.end());
    Lost = Lost || more.Lost;
}

bool PathIsInterface(const std::string &path, const std::string &eventName)
{
    if (eventName.empty())
        return false;
#ifdef _WIN32
    // Notifications spell the interface path in their own case.
    return path.size() == eventName.size() &&
           std::equal(path.begin(), path.end(), eventName.begin(), [](unsigned char a, unsigned char b) {
               return std::tolower(a) == std::tolower(b);
           });
#else
    // "/dev/hidraw3#vid_1209&pid_5318" is the interface of node /dev/hidraw3.
    return path.compare(0, eventName.size(), eventName) == 0 &&
           (path.size() == eventName.size() || path[eventName.size()] == '#');
#endif
}

} // namespace zidovizez
