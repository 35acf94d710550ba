// Telling devices apart and events apart, without the platform: where a
// Windows interface sits in the tree of device instances, and which of the
// kernel's and the platforms' names are ours.
#include "device_events.h"
#include "windows/device_tree.h"
#ifndef _WIN32
#include "linux/device_events.h"
#endif

#include <gtest/gtest.h>

#include <map>

using namespace zidovizez;

namespace {

// A tree as the configuration manager shows it: each instance's parent.
struct Tree {
    std::map<std::u16string, std::string> Interfaces;
    std::map<std::string, std::string> Parents;
    std::map<std::string, std::string> Arrivals; // none: the platform keeps no arrival times

    DeviceTreeCalls Calls() const
    {
        return {[this](const std::u16string &path, std::string &id) {
                    const auto found = Interfaces.find(path);
                    return found != Interfaces.end() && (id = found->second, true);
                },
                [this](const std::string &id, std::string &parent) {
                    const auto found = Parents.find(id);
                    return found != Parents.end() && (parent = found->second, true);
                },
                [this](const std::string &id, std::string &arrival) {
                    const auto found = Arrivals.find(id);
                    return found != Arrivals.end() && (arrival = found->second, true);
                }};
    }
};

TEST(DeviceTree, UnitsAreToldApartByTheDeviceAboveTheirInterfaces)
{
    Tree tree;
    // Two units with the same serial number: Windows gives the second a
    // location-based instance; each is its own physical device.
    tree.Interfaces[u"a"] = "HID\\VID_1209&PID_5318\\7&11&0&0000";
    tree.Parents["HID\\VID_1209&PID_5318\\7&11&0&0000"] = "USB\\VID_1209&PID_5318\\0001";
    tree.Interfaces[u"b"] = "HID\\VID_1209&PID_5318\\7&22&0&0000";
    tree.Parents["HID\\VID_1209&PID_5318\\7&22&0&0000"] = "USB\\VID_1209&PID_5318\\6&33&0&2";
    // A composite unit: two USB interfaces, one with two collections.
    tree.Interfaces[u"c0"] = "HID\\VID_1209&PID_5318&MI_00\\8&44&0&0000";
    tree.Parents["HID\\VID_1209&PID_5318&MI_00\\8&44&0&0000"] = "USB\\VID_1209&PID_5318&MI_00\\7&55&0&0000";
    tree.Interfaces[u"c1"] = "HID\\VID_1209&PID_5318&MI_01&Col02\\8&66&0&0001";
    tree.Parents["HID\\VID_1209&PID_5318&MI_01&Col02\\8&66&0&0001"] = "USB\\VID_1209&PID_5318&MI_01\\7&55&0&0001";
    for (const char *part : {"USB\\VID_1209&PID_5318&MI_00\\7&55&0&0000", "USB\\VID_1209&PID_5318&MI_01\\7&55&0&0001"})
        tree.Parents[part] = "USB\\VID_1209&PID_5318\\COMPOSITE";

    struct Case {
        const char16_t *Path;
        const char *PhysicalDevice;
        const char *Instance;
    };
    const Case cases[] = {
        {u"a", "USB\\VID_1209&PID_5318\\0001", "HID\\VID_1209&PID_5318\\7&11&0&0000"},
        {u"b", "USB\\VID_1209&PID_5318\\6&33&0&2", "HID\\VID_1209&PID_5318\\7&22&0&0000"},
        {u"c0", "USB\\VID_1209&PID_5318\\COMPOSITE", "HID\\VID_1209&PID_5318&MI_00\\8&44&0&0000"},
        {u"c1", "USB\\VID_1209&PID_5318\\COMPOSITE", "HID\\VID_1209&PID_5318&MI_01&Col02\\8&66&0&0001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Instance);
        Origin origin;
        ASSERT_TRUE(OriginInTree(tree.Calls(), c.Path, origin));
        EXPECT_EQ(origin.PhysicalDevice, c.PhysicalDevice);
        EXPECT_EQ(origin.Instance, c.Instance);
    }

    // With nothing above it (Wine), a HID device is a device of its own.
    tree.Interfaces[u"top"] = "HID\\VID_845E&PID_0001\\0&0000&0&0";
    Origin origin;
    ASSERT_TRUE(OriginInTree(tree.Calls(), u"top", origin));
    EXPECT_EQ(origin.PhysicalDevice, "HID\\VID_845E&PID_0001\\0&0000&0&0");

    // A tree that cannot be read says so rather than naming another device.
    EXPECT_FALSE(OriginInTree(tree.Calls(), u"gone", origin));
    tree.Interfaces[u"orphan"] = "HID\\VID_1209&PID_5318&MI_02\\9&77&0&0000";
    tree.Parents["HID\\VID_1209&PID_5318&MI_02\\9&77&0&0000"] = "USB\\VID_1209&PID_5318&MI_02\\8&88&0&0002";
    EXPECT_FALSE(OriginInTree(tree.Calls(), u"orphan", origin));
}

// Re-plugged into its port, a unit gets its instance id back; its arrival
// time, where the platform keeps one, tells the new appearance from the old.
TEST(DeviceTree, AReplugIsANewInstanceWhereThePlatformKeepsArrivalTimes)
{
    Tree tree;
    const std::string hid = "HID\\VID_1209&PID_5318\\7&11&0&0000";
    tree.Interfaces[u"a"] = hid;
    tree.Parents[hid] = "USB\\VID_1209&PID_5318\\5&22&0&3";
    Origin before, after;
    ASSERT_TRUE(OriginInTree(tree.Calls(), u"a", before));
    EXPECT_EQ(before.Instance, hid) << "no arrival time: the instance id alone";

    tree.Arrivals[hid] = "134100000000000000";
    ASSERT_TRUE(OriginInTree(tree.Calls(), u"a", before));
    tree.Arrivals[hid] = "134100000012340000";
    ASSERT_TRUE(OriginInTree(tree.Calls(), u"a", after));
    EXPECT_NE(before.Instance, after.Instance);
    EXPECT_EQ(before.PhysicalDevice, after.PhysicalDevice) << "the same port";
}

#ifndef _WIN32
TEST(DeviceEvents, AnEventIsOursByTheHidDeviceInItsPath)
{
    const struct {
        const char *Path;
        bool Ours;
    } cases[] = {
        {"/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:1209:5318.0004/hidraw/hidraw3", true},
        {"/devices/virtual/misc/uhid/0003:1209:5318.000A/hidraw/hidraw0", true},
        {"/devices/virtual/misc/uhid/0005:1209:5318.000B/hidraw/hidraw1", true}, // Bluetooth
        {"/devices/virtual/misc/uhid/0003:1209:5319.000C/hidraw/hidraw2", false},
        {"/devices/virtual/misc/uhid/0003:1D50:6122.000D/hidraw/hidraw3", false},
        {"/devices/virtual/misc/uhid/0003:1209:5318.000E", false}, // the HID device, not its node
        // The number counts every HID device since boot: past FFFF it grows.
        {"/devices/virtual/misc/uhid/0003:1209:5318.10000/hidraw/hidraw4", true},
        {"/devices/virtual/misc/uhid/0003:1209:5318.7FFFFFFF/hidraw/hidraw5", true},
        {"/devices/virtual/misc/uhid/0003:1D50:6122.1A2B3/hidraw/hidraw6", false},
        {"/devices/virtual/misc/uhid/0003:1209:5318.00G0/hidraw/hidraw7", false},
        {"/devices/virtual/misc/uhid/0003:1209:5318./hidraw/hidraw8", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DevicePathIsOurs(c.Path), c.Ours) << c.Path;
}
#endif

TEST(DeviceEvents, AnEventNamesAnInterfaceByItsNodeOrItsPath)
{
#ifdef _WIN32
    const std::string path = "\\\\?\\hid#vid_1209&pid_5318#7&11&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    EXPECT_TRUE(PathIsInterface(path, "\\\\?\\HID#VID_1209&PID_5318#7&11&0&0000#{4D1E55B2-F16F-11CF-88CB-001111000030}"));
    EXPECT_FALSE(PathIsInterface(path, "\\\\?\\HID#VID_1209&PID_5318#7&11&0&0001#{4D1E55B2-F16F-11CF-88CB-001111000030}"));
#else
    EXPECT_TRUE(PathIsInterface("/dev/hidraw3#vid_1209&pid_5318", "/dev/hidraw3"));
    EXPECT_FALSE(PathIsInterface("/dev/hidraw31#vid_1209&pid_5318", "/dev/hidraw3"));
    EXPECT_FALSE(PathIsInterface("/dev/hidraw3#vid_1209&pid_5318", "/dev/hidraw31"));
#endif
    EXPECT_FALSE(PathIsInterface("anything", ""));
}

} // namespace
