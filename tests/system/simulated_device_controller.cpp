#include "device_controller.h"

#include "simulated_hid_services.h"

namespace zidovizez::testing {

namespace {

class SimulatedController : public DeviceController {
public:
    const char *Name() const override { return "simulated"; }
    HidServices &Services() override { return Hid; }

    int Plug(const TestDevice &model) override
    {
        SimulatedDevice device;
        device.VendorId = model.VendorId;
        device.ProductId = model.ProductId;
        device.Version = model.Version;
        device.Manufacturer = std::u16string(model.Manufacturer.begin(), model.Manufacturer.end());
        device.Product = std::u16string(model.Product.begin(), model.Product.end());
        device.SerialNumber = std::u16string(model.SerialNumber.begin(), model.SerialNumber.end());
        device.Stored = model.Stored;
        device.Faults.ReadFails = model.RefusesRead;
        device.Faults.ReadLength = model.ReadLength;
        device.Faults.WriteFails = model.RefusesWrite;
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
