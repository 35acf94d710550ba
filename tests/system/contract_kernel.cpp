/*
 * Runs the shared contract on uhid and USB/IP devices.
 */
#include "hid_services_contract.h"

namespace zidovizez::testing {

// Either factory returns null with a reason when its kernel support is missing.
INSTANTIATE_TEST_SUITE_P(Backends, HidServicesContract,
                         ::testing::Values(Backend{"kernel", MakeKernelController},
                                           Backend{"usb", MakeUsbController}), BackendName);

} // namespace zidovizez::testing
