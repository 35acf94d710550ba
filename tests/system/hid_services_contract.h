// What the program relies on from a HID back end, written once and run
// against each: the kernel's (in the guest) and the simulated one.
#pragma once

#include "device_controller.h"

#include <gtest/gtest.h>

namespace zidovizez::testing {

struct Backend {
    const char *Name;
    std::function<std::unique_ptr<DeviceController>(std::string &whyNot)> Make;
};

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
