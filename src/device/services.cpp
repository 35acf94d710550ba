/*
 * Keeps the one HidServices object the program's calls go through, made by CreatePlatformServices
 * on first request or put in place by InstallServices, and words a ServiceError for the user.
 */
#include "hid_services.h"

#include <mutex>

namespace zidovizez {

namespace {
std::unique_ptr<HidServices> &Installed()
{
    static std::unique_ptr<HidServices> services;
    return services;
}
} // namespace

HidServices &Services()
{
    // Device workers may be the first to ask.
    static std::mutex creating;
    const std::lock_guard<std::mutex> lock(creating);
    auto &services = Installed();
    if (!services)
        services = CreatePlatformServices();
    return *services;
}

std::unique_ptr<HidServices> InstallServices(std::unique_ptr<HidServices> services)
{
    // The caller gets the former object back and owns it. Installing null makes the next
    // Services() call create the platform's own.
    std::swap(Installed(), services);
    return services;
}

const char *Describe(ServiceError error)
{
    // A value outside the enumerators falls through to the last return.
    switch (error) {
    case ServiceError::None: return "no error";
    case ServiceError::NotFound: return "device not found (unplugged?)";
    case ServiceError::AccessDenied: return "permission denied";
    case ServiceError::DeviceRefused: return "the device refused the request";
    case ServiceError::ShortTransfer: return "the device answered with fewer bytes than the report holds";
    case ServiceError::InvalidHandle: return "no device open";
    case ServiceError::Io: return "input/output error";
    }
    return "unknown error";
}

} // namespace zidovizez
