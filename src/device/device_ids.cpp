// The USB ids the utility looks for, alone in this file: a test program for
// another device's ids links its own copy of this file ahead of the library
// (zidovizez_device_ids in CMakeLists.txt).
#include "device_match.h"

#include "build_settings.h"

namespace zidovizez {

const std::uint16_t VendorId = ZIDOVIZEZ_VENDOR_ID;
const std::uint16_t ProductId = ZIDOVIZEZ_PRODUCT_ID;

} // namespace zidovizez
