/*
 * Runs the shared contract on the simulated back end.
 */
#include "hid_services_contract.h"

namespace zidovizez::testing {

// The lambda absorbs the reason argument, which MakeSimulatedController does not take.
INSTANTIATE_TEST_SUITE_P(Backends, HidServicesContract,
                         ::testing::Values(Backend{"simulated", [](std::string &) { return MakeSimulatedController(); }}),
                         BackendName);

} // namespace zidovizez::testing
