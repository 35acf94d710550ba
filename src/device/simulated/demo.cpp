// The demo build's platform: a simulated Model 5318 plugged in, next to a
// keyboard that the utility must pass over, so the program can be tried
// without the device.
//
// What the demo shows (SimulatedModel5318): product "Model 5318", manufacturer
// "Zidovizez Instruments", serial number "Z5318-000142", version 1.1 (0x0101),
// pulse width 50 ms, encoder ratio 1 : 2, and 01 00 5A 18 00 00 as the
// device's own bytes 3 to 8. A pick changes the simulated device's memory
// only, for as long as the demo runs.
#include "device_match.h"
#include "simulated/hid_services.h"

namespace zidovizez {

std::unique_ptr<HidServices> CreatePlatformServices()
{
    auto services = std::make_unique<SimulatedHidServices>();

    services->Attach(SimulatedKeyboard());

    services->Attach(SimulatedModel5318(VendorId, ProductId));
    return services;
}

} // namespace zidovizez
