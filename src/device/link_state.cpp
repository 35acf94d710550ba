#include "link_state.h"

namespace zidovizez {

LinkState Link;

void CloseDevice()
{
    if (Link.DeviceHandle != InvalidHandleValue) {
        Services().CloseHandle(Link.DeviceHandle);
        Link.DeviceHandle = InvalidHandleValue;
    }
    Link.ConfigurationRead = false;
}

bool ReadConfiguration()
{
    if (!ReadReport(Link.DeviceHandle, Link.Configuration))
        return false;
    Link.ConfigurationRead = true;
    return true;
}

bool WriteConfiguration()
{
    return WriteReport(Link.DeviceHandle, Link.Configuration);
}

} // namespace zidovizez
