// The demo build's platform: a simulated Model 5318 plugged in, next to a
// keyboard that the utility must pass over, so the program can be tried
// without the device.
#include "device_match.h"
#include "simulated_hid_services.h"

namespace zidovizez {

std::unique_ptr<HidServices> CreatePlatformServices()
{
    auto services = std::make_unique<SimulatedHidServices>();

    SimulatedDevice keyboard;
    keyboard.VendorId = 0x046d;
    keyboard.ProductId = 0xc31c;
    keyboard.Version = 0x6400;
    keyboard.Manufacturer = u"Logitech";
    keyboard.Product = u"USB Keyboard";
    services->Attach(keyboard);

    services->Attach(SimulatedModel5318(VendorId, ProductId));
    return services;
}

} // namespace zidovizez
