// zidovizez-cli.exe's test build for text in any language: two Model 5318s
// whose strings no ANSI code page can spell whole, on the simulated back end.
#include "device_match.h"
#include "simulated/hid_services.h"

namespace zidovizez {

std::unique_ptr<HidServices> CreatePlatformServices()
{
    auto services = std::make_unique<SimulatedHidServices>();
    SimulatedDevice latin = SimulatedModel5318(VendorId, ProductId, u"Zé-1");
    latin.Manufacturer = u"Zidovizez Électronique";
    services->Attach(latin);
    SimulatedDevice other = SimulatedModel5318(VendorId, ProductId, u"日本-\U0001F600");
    other.Product = u"Model 5318 日本";
    services->Attach(other);
    return services;
}

} // namespace zidovizez
