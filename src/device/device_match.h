// How the program recognises its device among all HID interfaces: the vendor
// and product ids, lower-case, somewhere in the interface's path.
#pragma once

#include <cstdint>
#include <string>

namespace zidovizez {

// The ids this build looks for (set when configuring the build).
extern const std::uint16_t VendorId;
extern const std::uint16_t ProductId;

// "vid_1209&pid_5318": 17 characters.
std::u16string DeviceMatchText(std::uint16_t vendorId, std::uint16_t productId);
const std::u16string &DeviceMatchText(); // for this build's ids

// Case-sensitive substring match, as the platform spells ids in paths.
bool PathMatches(const char16_t *devicePath, const std::u16string &matchText);

} // namespace zidovizez
