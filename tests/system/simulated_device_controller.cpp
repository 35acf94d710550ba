#include "device_controller.h"

#include "simulated_hid_services.h"

namespace zidovizez::testing {

namespace {

class SimulatedController : public DeviceController {
public:
    const char *Name() const override { return "simulated"; }
    HidServices &Services() override { return Hid; }

    int Plug(const TestDevice &spec) override
    {
        SimulatedDevice device;
        device.VendorId = spec.VendorId;
        device.ProductId = spec.ProductId;
        device.Version = spec.Version;
        device.Manufacturer = std::u16string(spec.Manufacturer.begin(), spec.Manufacturer.end());
        device.Product = std::u16string(spec.Product.begin(), spec.Product.end());
        device.SerialNumber = std::u16string(spec.SerialNumber.begin(), spec.SerialNumber.end());
        device.Stored = spec.Stored;
        device.Faults.ReadFails = spec.RefusesRead;
        device.Faults.ReadLength = spec.ReadLength;
        device.Faults.WriteFails = spec.RefusesWrite;
        return static_cast<int>(Hid.Attach(device));
    }

    void Unplug(int device) override { Hid.Detach(static_cast<std::size_t>(device)); }

    std::vector<ConfigurationReport> Writes(int device) override
    {
        return Hid.Device(static_cast<std::size_t>(device)).Writes;
    }

    // The simulated back end models a node the user may not open as a device
    // whose open fails.
    void WithoutAccess(int device, const std::function<void()> &body) override
    {
        bool &fails = Hid.Device(static_cast<std::size_t>(device)).Faults.OpenFails;
        fails = true;
        body();
        fails = false;
    }

    bool CarriesManufacturerAndVersion() const override { return true; }

private:
    SimulatedHidServices Hid;
};

} // namespace

std::unique_ptr<DeviceController> MakeSimulatedController()
{
    return std::make_unique<SimulatedController>();
}

} // namespace zidovizez::testing
