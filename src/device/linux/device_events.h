// Linux's device events (udev's monitor): the rule that tells our nodes from others.
#pragma once

#include "../device_events.h"

#include <string>

struct udev;
struct udev_device;
struct udev_monitor;

namespace zidovizez {

// A libudev monitor of one subsystem as a device-event source: udev's events
// where a udev daemon runs (its rules have run by then), else the kernel's.
// What a received device means is the subclass's Note.
class UdevMonitorSource : public DeviceEventSource {
public:
    // receiveBufferBytes: room for a burst's messages (0: the system's default).
    explicit UdevMonitorSource(const char *subsystem, int receiveBufferBytes = 0)
        : Subsystem(subsystem), ReceiveBufferBytes(receiveBufferBytes)
    {
    }
    ~UdevMonitorSource() override;
    bool Start(std::string &problem) override;
    EventSignal Signal() const override;
    DeviceChanges Take() override;

protected:
    virtual void Note(udev_device *device, DeviceChanges &changes) = 0;

private:
    const char *Subsystem;
    int ReceiveBufferBytes;
    struct udev *Context = nullptr;
    struct udev_monitor *Monitor = nullptr;
};

// The device a hidraw node's sysfs path belongs to, from the kernel's name of
// its HID device: ".../0003:1209:5318.0004/hidraw/hidraw3" is bus 3, vendor
// 1209, product 5318. Read from the path alone, so it answers for a node that
// is already gone.
bool DevicePathIsOurs(const std::string &sysfsPath);

} // namespace zidovizez
