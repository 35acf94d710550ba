/*
 * Keeps test devices in memory, so they need no kernel support or child processes. Plugging turns
 * a test model into a simulated device, with its UTF-8 texts converted to UTF-16 and its refusals
 * set as fault flags, and attaches it to the same service object that Services hands out. The
 * number returned by attaching is then used to detach the device, read back its writes or make it
 * refuse to open.
 */
#include "device_controller.h"

#include "simulated/hid_services.h"

namespace zidovizez::testing {

namespace {

// Test devices name themselves in UTF-8, as the kernel hands strings on.
std::u16string Utf16(const std::string &utf8)
{
    std::u32string points;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask keeps the lead byte's payload: 5, 4 or 3 bits for lengths 2, 3 and 4. For C3
        // A9, 0xC3 & 0x1F is 3, and the loop makes it 3 << 6 | 0x29 = 0xE9. A sequence cut off by
        // the end of the string yields what its present bytes give.
        char32_t point = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
            point = (point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        points += point;
        i += length;
    }
    std::u16string units;
    for (char32_t point : points) {
        if (point < 0x10000) {
            units += static_cast<char16_t>(point);
        } else {
            // Surrogate pair: U+1F600 less 0x10000 is 0xF600, giving 0xD83D and 0xDE00.
            units += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        }
    }
    return units;
}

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
        device.Manufacturer = Utf16(model.Manufacturer);
        device.Product = Utf16(model.Product);
        device.SerialNumber = Utf16(model.SerialNumber);
        // Byte 0 of the report is the report ID, so the stored data starts at byte 1.
        std::copy(model.Stored.begin(), model.Stored.end(), device.Report.begin() + 1);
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
        // A reference into the attached device, so the change takes effect for body's calls at
        // once. Other devices stay open to it.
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

// Takes no whyNot, unlike the kernel-backed makers, as it checks nothing on the machine.
std::unique_ptr<DeviceController> MakeSimulatedController()
{
    return std::make_unique<SimulatedController>();
}

} // namespace zidovizez::testing
