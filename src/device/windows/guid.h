// The service layer's GUID as the platform's, for the Windows back end and its
// device notifications. Include after <windows.h>.
#pragma once

#include "../hid_services.h"

#include <cstring>

namespace zidovizez {

inline GUID PlatformGuid(const Guid &guid)
{
    GUID platform{};
    platform.Data1 = guid.Data1;
    platform.Data2 = guid.Data2;
    platform.Data3 = guid.Data3;
    std::memcpy(platform.Data4, guid.Data4, sizeof platform.Data4);
    return platform;
}

} // namespace zidovizez
