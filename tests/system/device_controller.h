// Plugs and unplugs test devices behind a HID back end, so one set of
// expectations can run against the kernel (uhid devices in a guest) and
// against the simulated back end the window's tests rely on.
#pragma once

#include "configuration_report.h"
#include "hid_services.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zidovizez::testing {

struct TestDevice {
    std::uint16_t VendorId = 0x1209;
    std::uint16_t ProductId = 0x5318;
    std::uint16_t Version = 0x0101;
    std::string Manufacturer = "Zidovizez Instruments";
    std::string Product = "Model 5318";
    std::string SerialNumber = "Z5318-000142";
    // Bytes 1 to 8 of the report: 50 ms, 1 : 2, then the device's own.
    std::array<std::uint8_t, ConfigurationReportSize - 1> Stored{50, 2, 0x01, 0x00, 0x5A, 0x18, 0x00, 0x00};
    bool RefusesRead = false;
    std::optional<std::size_t> ReadLength; // answers a read with this many bytes
    bool RefusesWrite = false;
    // Answers no read (kernel devices only: the kernel gives up after 5 s).
    bool NeverAnswersRead = false;
    // Holds its reads until Release() (kernel devices only: released after
    // the kernel's 5 s, the read has already failed).
    bool HoldsRead = false;
};

class DeviceController {
public:
    virtual ~DeviceController() = default;

    virtual const char *Name() const = 0;
    // The back end under test; lives as long as the controller.
    virtual HidServices &Services() = 0;
    // Plugs a device in and returns once a new scan can see it.
    virtual int Plug(const TestDevice &device) = 0;
    // Unplugs it and returns once it is gone.
    virtual void Unplug(int device) = 0;
    // The reports the device accepted, in order, as it received them.
    virtual std::vector<ConfigurationReport> Writes(int device) = 0;
    // Lets a device plugged with HoldsRead answer what it holds, and every
    // read after it.
    virtual void Release(int) {}
    // Runs body as a user who may not open the device's node.
    virtual void WithoutAccess(int device, const std::function<void()> &body) = 0;

    // A virtual uhid device has no USB descriptors: the platform cannot learn
    // its manufacturer string or release number. A USB unit has them.
    virtual bool CarriesManufacturerAndVersion() const = 0;
};

using ControllerFactory = std::function<std::unique_ptr<DeviceController>()>;

std::unique_ptr<DeviceController> MakeSimulatedController();
// Devices made by the virtual_5318 program through /dev/uhid, seen through
// this build's Linux back end. Null, with the reason, when uhid is missing.
std::unique_ptr<DeviceController> MakeKernelController(std::string &whyNot);
// Devices made by the usb_5318 program on the kernel's USB/IP host controller
// (vhci-hcd), bound by usbhid. Null, with the reason, when it is not loaded.
std::unique_ptr<DeviceController> MakeUsbController(std::string &whyNot);

} // namespace zidovizez::testing
