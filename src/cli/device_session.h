// The matching HID interfaces of one scan, opened and examined, and how they
// make up devices.
//
// A device (a Model 5318 on the desk) may show several HID interfaces, one
// per USB interface or collection, each with a path of its own. Commands that
// act on each device once (set --all, watch) group them: see GroupByDevice.
#pragma once

#include "configuration_report.h"
#include "hid_services.h"

#include <optional>
#include <string>
#include <vector>

namespace zidovizez::cli {

struct Interface {
    std::u16string WidePath;
    std::string Path;
    FileHandle Handle = InvalidHandleValue;
    ServiceError OpenError = ServiceError::None;
    bool AttributesRead = false;
    HidAttributes Attributes;
    std::optional<std::string> Manufacturer;
    std::optional<std::string> Product;
    std::optional<std::string> SerialNumber;
    // Where the platform says the interface sits; empty where it cannot tell.
    Origin Place;

    bool IsOpen() const { return Handle != InvalidHandleValue; }
    std::uint16_t VendorId() const;
    std::uint16_t ProductId() const;
};

enum class Examination {
    OpenEach,  // open each interface and read what it is, during the walk
    PlaceOnly, // only where each sits: nothing is opened (see OpenAndExamine)
};

// All matching interfaces of one scan, open where they could be opened and
// examined once; each handle is closed exactly once, when the session ends.
class Session {
public:
    explicit Session(Examination how = Examination::OpenEach);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    std::vector<Interface> Interfaces;
    // Why the scan is not the whole truth (the platform could not list the
    // interfaces, or could not examine or place one), or empty when it is.
    std::string Incomplete;
};

// The interfaces of each device, in scan order. Two interfaces belong to one
// device when the platform names the same physical device for both (see
// Origin); where it could not name one, when they share vendor id, product id
// and a non-empty serial number. An interface without either is a device of
// its own.
using Device = std::vector<const Interface *>;

// Opens a listed interface for reading and writing and reads what it is;
// one that cannot be opened so is examined through a handle opened with no
// access rights. The caller closes what it opened.
void OpenAndExamine(Interface &iface);
void Close(Interface &iface);
std::vector<Device> GroupByDevice(const std::vector<Interface> &interfaces);
std::vector<Device> GroupByDevice(const std::vector<const Interface *> &interfaces);

// Reads the report of an open interface; report is left alone on failure.
bool ReadSettings(const Interface &iface, ConfigurationReport &report);
// Sends report (byte 0 set to 0) to an open interface.
bool WriteSettings(const Interface &iface, ConfigurationReport report);

} // namespace zidovizez::cli
