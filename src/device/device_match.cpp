#include "device_match.h"

namespace zidovizez {

// By hand rather than with snprintf: back ends form one for every interface
// they list.
std::u16string DeviceMatchText(std::uint16_t vendorId, std::uint16_t productId)
{
    static constexpr char16_t HexDigits[] = u"0123456789abcdef";
    std::u16string text = u"vid_0000&pid_0000";
    for (int digit = 0; digit < 4; ++digit) {
        const int shift = 12 - 4 * digit;
        text[4 + digit] = HexDigits[(vendorId >> shift) & 0xF];
        text[13 + digit] = HexDigits[(productId >> shift) & 0xF];
    }
    return text;
}

// Formed once: the scan looks for it in every interface's path.
const std::u16string &DeviceMatchText()
{
    static const std::u16string text = DeviceMatchText(VendorId, ProductId);
    return text;
}

bool PathMatches(const char16_t *devicePath, const std::u16string &matchText)
{
    return std::u16string_view(devicePath).find(matchText) != std::u16string_view::npos;
}

} // namespace zidovizez
