// What the program relies on from a HID back end, written once and run
// against each: the kernel's (in the guest) and the simulated one.
#pragma once

#include "device_controller.h"
#include "hid_services.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zidovizez::testing {

struct Backend {
    const char *Name;
    std::function<std::unique_ptr<DeviceController>(std::string &whyNot)> Make;
};

// The paths of the interfaces one scan sees that match the ids, in
// enumeration order.
std::vector<std::u16string> MatchingPaths(HidServices &hid, std::uint16_t vendorId = 0x1209,
                                          std::uint16_t productId = 0x5318);
// Opens an interface for reading and writing, as the program does.
FileHandle Open(HidServices &hid, const std::u16string &path);

inline std::string BackendName(const ::testing::TestParamInfo<Backend> &info)
{
    return info.param.Name;
}

class HidServicesContract : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override;

    std::unique_ptr<DeviceController> Controller;
};

} // namespace zidovizez::testing
