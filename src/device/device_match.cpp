#include "device_match.h"

#include "build_settings.h"
#include "device_strings.h"

#include <cstdio>

namespace zidovizez {

const std::uint16_t VendorId = ZIDOVIZEZ_VENDOR_ID;
const std::uint16_t ProductId = ZIDOVIZEZ_PRODUCT_ID;

std::u16string DeviceMatchText(std::uint16_t vendorId, std::uint16_t productId)
{
    char text[24];
    std::snprintf(text, sizeof text, "vid_%04x&pid_%04x", vendorId, productId);
    return ToUtf16(text);
}

std::u16string DeviceMatchText()
{
    return DeviceMatchText(VendorId, ProductId);
}

bool PathMatches(const char16_t *devicePath, const std::u16string &matchText)
{
    return std::u16string_view(devicePath).find(matchText) != std::u16string_view::npos;
}

} // namespace zidovizez
