// The window with this build's Linux back end against devices the kernel
// makes: uhid Model 5318s (or, with ZIDOVIZEZ_TEST_BUS=usb, USB ones bound by
// usbhid) and, in a build for their ids, QEMU's USB keyboard and tablet. Runs
// in the guest (scenarios/frame.sh, scenarios/usb.sh), under Xvfb.
#include "ZidovizezFrm.h"
#include "frame_fixture.h"
#include "configuration_report.h"
#include "device_controller.h"
#include "device_match.h"
#include "device_worker.h"
#include "frame_events.h"
#include "link_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace zidovizez;
using namespace zidovizez::testing;

namespace {

std::string ReadLine(const std::string &path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The hidraw nodes of the attached devices with these ids, as sysfs lists
// them, each with the folder of its HID device.
std::vector<std::string> HidDevicesWithIds(std::uint16_t vendorId, std::uint16_t productId)
{
    char id[32];
    std::snprintf(id, sizeof id, "HID_ID=0003:%08X:%08X", vendorId, productId);
    std::vector<std::string> found;
    DIR *dir = opendir("/sys/class/hidraw");
    while (dirent *entry = dir ? readdir(dir) : nullptr) {
        const std::string folder = std::string("/sys/class/hidraw/") + entry->d_name + "/device";
        std::ifstream uevent(folder + "/uevent");
        for (std::string line; std::getline(uevent, line);) {
            if (line == id)
                found.push_back(folder);
        }
    }
    if (dir)
        closedir(dir);
    return found;
}

class FrameOnKernel : public WindowTest {
protected:
    void SetUp() override
    {
        std::string whyNot;
        const char *bus = std::getenv("ZIDOVIZEZ_TEST_BUS");
        Controller = bus && std::string(bus) == "usb" ? MakeUsbController(whyNot) : MakeKernelController(whyNot);
        if (!Controller)
            GTEST_SKIP() << whyNot;
        Link = LinkState{};
        InstallServices(CreatePlatformServices());
    }

    void TearDown() override
    {
        WindowTest::TearDown();
        EXPECT_EQ(Link.DeviceHandle, InvalidHandleValue) << "closing the window left the device open";
        InstallServices(nullptr);
        Controller.reset();
    }

    std::vector<int> Selections() { return {PulseWidthList().GetSelection(), RatioList().GetSelection()}; }
    // Both lists greyed with the unit already named: the scan is done and
    // its read is pending.
    bool GreyedWhileNamed()
    {
        return !PulseWidthList().IsEnabled() && !RatioList().IsEnabled() &&
               Label(ZidovizezFrm::ID_WXSTATICTEXT6) == "Model 5318";
    }

    // The details box for a unit: a uhid unit has no USB descriptors, so no
    // manufacturer and release 0; a USB unit's come from its descriptors.
    std::vector<std::string> Shown(const TestDevice &model)
    {
        const bool usb = Controller->CarriesManufacturerAndVersion();
        return {model.Product, usb ? model.Manufacturer : "", model.SerialNumber, usb ? "1.1" : "0.0"};
    }

    std::unique_ptr<DeviceController> Controller;
};

ConfigurationReport Report(std::initializer_list<std::uint8_t> bytes)
{
    ConfigurationReport report{};
    std::copy(bytes.begin(), bytes.end(), report.begin());
    return report;
}

// Device bytes no default would produce, so a write that loses them shows.
TestDevice Model5318(const std::string &serial)
{
    TestDevice device;
    device.SerialNumber = serial;
    device.Stored = {50, 2, 0xA5, 0x5A, 0xFF, 0x00, 0x81, 0x7E};
    return device;
}

bool BuiltForModel5318()
{
    return VendorId == 0x1209 && ProductId == 0x5318;
}

} // namespace

TEST_F(FrameOnKernel, ShowsTheDeviceItsStringsAndItsSettings)
{
    if (!BuiltForModel5318())
        GTEST_SKIP() << "built for other ids";
    const TestDevice model = Model5318("Z5318-SHOWN");
    Controller->Plug(model);
    Activate();
    EXPECT_EQ(Details(), Shown(model));
    EXPECT_EQ(Selections(), (std::vector<int>{4, 1})); // 50 ms, 1 : 2
}

// The kernel holds the device's strings as UTF-8; the window shows them as
// sent whatever locale the program runs in (scenarios/strings.sh runs this
// under LANG=C and LANG=C.UTF-8), cut at 32 code units between characters.
TEST_F(FrameOnKernel, ShowsStringsInAnyLanguageAsTheDeviceSentThem)
{
    if (!BuiltForModel5318())
        GTEST_SKIP() << "built for other ids";
    TestDevice model = Model5318("\u00E9\u65E5\u672C\U0001F39B-0001");
    model.Product = "Mod\u00E8le \u65E5\u672C \U0001F39B";
    const int device = Controller->Plug(model);
    Activate();
    EXPECT_EQ(Details(), Shown(model));

    // é日本🎛- is 6 UTF-16 units; 26 more fill the window, the last emoji
    // would need two more.
    Controller->Unplug(device);
    const std::string fits = "\u00E9\u65E5\u672C\U0001F39B-" + std::string(26, '7');
    Controller->Plug(Model5318(fits + "\U0001F39B"));
    Repeat();
    EXPECT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT8), fits);
}

TEST_F(FrameOnKernel, APickInEachListLandsOnTheDeviceAsExactlyNineBytes)
{
    if (!BuiltForModel5318())
        GTEST_SKIP() << "built for other ids";
    const int device = Controller->Plug(Model5318("Z5318-PICKS"));
    Activate();
    Pick(PulseWidthList(), 18); // 120 ms
    Pick(RatioList(), 3);       // 1 : 4
    Pick(PulseWidthList(), 0);  // 30 ms
    EXPECT_EQ(Controller->Writes(device), (std::vector<ConfigurationReport>{
                                              Report({0, 120, 2, 0xA5, 0x5A, 0xFF, 0x00, 0x81, 0x7E}),
                                              Report({0, 120, 4, 0xA5, 0x5A, 0xFF, 0x00, 0x81, 0x7E}),
                                              Report({0, 30, 4, 0xA5, 0x5A, 0xFF, 0x00, 0x81, 0x7E}),
                                          }));
    EXPECT_EQ(Selections(), (std::vector<int>{0, 3}));

    // What the device now holds is what a new scan shows.
    Repeat();
    EXPECT_EQ(Selections(), (std::vector<int>{0, 3}));
}

TEST_F(FrameOnKernel, OfTwoMatchingDevicesTheLastOneIsUsed)
{
    if (!BuiltForModel5318())
        GTEST_SKIP() << "built for other ids";
    TestDevice first = Model5318("Z5318-FIRST");
    first.Stored[0] = 100;
    const int firstId = Controller->Plug(first);
    const int second = Controller->Plug(Model5318("Z5318-SECOND"));
    Activate();
    EXPECT_EQ(Link.MemberHit, 2);
    EXPECT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT8), "Z5318-SECOND");
    EXPECT_EQ(PulseWidthList().GetSelection(), 4); // the second's 50 ms, not the first's 100
    Pick(RatioList(), 0);
    EXPECT_TRUE(Controller->Writes(firstId).empty());
    EXPECT_EQ(Controller->Writes(second),
              (std::vector<ConfigurationReport>{Report({0, 50, 1, 0xA5, 0x5A, 0xFF, 0x00, 0x81, 0x7E})}));
}

TEST_F(FrameOnKernel, WithNoMatchingDeviceShowsNoDevices)
{
    // QEMU's keyboard and tablet are there, with other ids.
    if (!BuiltForModel5318())
        GTEST_SKIP() << "built for other ids";
    Activate();
    EXPECT_EQ(Details(), (std::vector<std::string>{"no devices", "---", "---", "---"}));
    EXPECT_EQ(Selections(), (std::vector<int>{wxNOT_FOUND, wxNOT_FOUND}));
}

TEST_F(FrameOnKernel, ADeviceThatAnswersAReadBadlyShowsNoSettingsAndTakesNoWrite)
{
    if (!BuiltForModel5318())
        GTEST_SKIP() << "built for other ids";
    struct Case {
        const char *Name;
        const char *Serial;
        void (*Apply)(TestDevice &);
    } cases[] = {
        {"read answered with 7 bytes", "Z5318-SHORT", [](TestDevice &d) { d.ReadLength = 7; }},
        {"read refused", "Z5318-REFUSED", [](TestDevice &d) { d.RefusesRead = true; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        TestDevice model = Model5318(c.Serial);
        c.Apply(model);
        const int device = Controller->Plug(model);
        Repeat(); // a scan, as the first activation makes
        EXPECT_EQ(Details(), Shown(model));
        EXPECT_EQ(Selections(), (std::vector<int>{wxNOT_FOUND, wxNOT_FOUND}));
        // Without the device's own bytes a write would send zeros in their place.
        Pick(PulseWidthList(), 5);
        EXPECT_TRUE(Controller->Writes(device).empty());
        EXPECT_EQ(PulseWidthList().GetSelection(), wxNOT_FOUND) << "the list must go back";
        Controller->Unplug(device);
    }
}

TEST_F(FrameOnKernel, AWriteTheDeviceRefusesPutsTheListBack)
{
    if (!BuiltForModel5318())
        GTEST_SKIP() << "built for other ids";
    TestDevice model = Model5318("Z5318-NOWRITE");
    model.RefusesWrite = true;
    const int device = Controller->Plug(model);
    Activate();
    ASSERT_EQ(Selections(), (std::vector<int>{4, 1}));
    Pick(PulseWidthList(), 10);
    Pick(RatioList(), 2);
    EXPECT_TRUE(Controller->Writes(device).empty());
    EXPECT_EQ(Selections(), (std::vector<int>{4, 1}));
    // The report kept in memory is the device's, not the refused pick.
    EXPECT_EQ(Link.Configuration, Report({0, 50, 2, 0xA5, 0x5A, 0xFF, 0x00, 0x81, 0x7E}));
}

// A unit that never answers its read: the kernel holds the call for its
// whole 5 s, and the window goes on answering meanwhile (a Repeat is taken
// and queued behind the call, a pick on the greyed lists is undone); once
// the kernel gives up, the unit is shown without settings and never written.
TEST_F(FrameOnKernel, AUnitThatNeverAnswersLeavesTheWindowAnswering)
{
    if (!BuiltForModel5318())
        GTEST_SKIP() << "built for other ids";
    TestDevice model = Model5318("Z5318-HUNG");
    model.NeverAnswersRead = true;
    const int device = Controller->Plug(model);
    // For the figure, not checked: how long the window's thread is kept from
    // its loop while the unit hangs — the longest handler, and the longest
    // gap between the ticks of a 10 ms timer. The window is built before the
    // clock starts, as the program builds it before any device call: its
    // building is no handler's time.
    Frame();
    using Clock = std::chrono::steady_clock;
    auto lastTick = Clock::now();
    Clock::duration longestGap{}, longestHandler{};
    const char *longestHandlerName = "none";
    wxTimer ticker;
    ticker.Bind(wxEVT_TIMER, [&](wxTimerEvent &) {
        const auto now = Clock::now();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    auto timed = [&](const char *name, const std::function<void()> &handler) {
        const auto start = Clock::now();
        handler();
        const auto took = Clock::now() - start;
        if (took > longestHandler) {
            longestHandler = took;
            longestHandlerName = name;
        }
    };
    ticker.Start(10);
    timed("activation", [this] { frame_events::Activate(Frame(), true); });
    // The scan's findings and the greying each come once their moment has
    // passed; on a busy machine either may come first.
    WaitFor([this] { return GreyedWhileNamed(); }, 4000);
    EXPECT_FALSE(PulseWidthList().IsEnabled() || RatioList().IsEnabled())
        << "the lists were not greyed while the read waited";
    EXPECT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT6), "Model 5318") << "the unit was not named while its read waited";
    const int pending = Frame().PendingDeviceCalls();
    ASSERT_GT(pending, 0) << "the read ended before the kernel's time-out";
    timed("Repeat", [this] { frame_events::Repeat(Frame()); });
    EXPECT_GT(Frame().PendingDeviceCalls(), pending) << "the Repeat was not taken";
    timed("pick", [this] { frame_events::Pick(PulseWidthList(), 5); });
    EXPECT_EQ(PulseWidthList().GetSelection(), wxNOT_FOUND);

    // The read, and the Repeat's read behind it, each end at the kernel's time-out.
    ASSERT_TRUE(WaitFor([this] { return Answered(); }, 30000));
    ticker.Stop();
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    std::printf("figure: while a unit never answered, the window's longest handler (%s) took %lld ms; "
                "its 10 ms timer's longest gap was %lld ms\n",
                longestHandlerName, static_cast<long long>(duration_cast<milliseconds>(longestHandler).count()),
                static_cast<long long>(duration_cast<milliseconds>(longestGap).count()));
    EXPECT_EQ(Details(), Shown(model));
    EXPECT_EQ(Selections(), (std::vector<int>{wxNOT_FOUND, wxNOT_FOUND}));
    EXPECT_TRUE(Controller->Writes(device).empty());
}

// A unit that holds its read until the test lets it go (on either bus, well
// within the kernel's 5 s): meanwhile the window takes input but no pick;
// once the read is answered it shows what the unit holds, and a pick is
// written with the unit's own bytes.
TEST_F(FrameOnKernel, WhileAReadIsHeldNoPickIsTakenAndOnItsReleaseTheUnitsSettingsShow)
{
    if (!BuiltForModel5318())
        GTEST_SKIP() << "built for other ids";
    TestDevice model = Model5318("Z5318-HELD");
    model.Stored[0] = 70; // 70 ms, 1 : 3: no default shows them
    model.Stored[1] = 3;
    model.HoldsRead = true;
    const int device = Controller->Plug(model);
    frame_events::Activate(Frame(), true);
    WaitFor([this] { return GreyedWhileNamed(); }, 4000);
    ASSERT_FALSE(PulseWidthList().IsEnabled() || RatioList().IsEnabled())
        << "the lists were not greyed while the read was held";
    frame_events::Pick(RatioList(), 0);
    EXPECT_EQ(RatioList().GetSelection(), wxNOT_FOUND);

    Controller->Release(device);
    ASSERT_TRUE(WaitFor([this] { return Answered(); }, 10000));
    EXPECT_EQ(Details(), Shown(model));
    EXPECT_EQ(Selections(), (std::vector<int>{8, 2}))
        << "the held read was not answered (did the kernel give up on it before the release?)";
    EXPECT_TRUE(PulseWidthList().IsEnabled() && RatioList().IsEnabled());
    EXPECT_TRUE(Controller->Writes(device).empty()) << "a pick was taken while the read was held";
    Pick(RatioList(), 0);
    EXPECT_EQ(Controller->Writes(device),
              (std::vector<ConfigurationReport>{Report({0, 70, 1, 0xA5, 0x5A, 0xFF, 0x00, 0x81, 0x7E})}));
}

TEST_F(FrameOnKernel, UnpluggedBetweenScanAndPickThenRepeatShowsNoDevices)
{
    if (!BuiltForModel5318())
        GTEST_SKIP() << "built for other ids";
    const int device = Controller->Plug(Model5318("Z5318-GONE"));
    Activate();
    ASSERT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT8), "Z5318-GONE");

    Controller->Unplug(device);
    Pick(PulseWidthList(), 7);
    // The device left: the window shows what is there now.
    EXPECT_EQ(Details(), (std::vector<std::string>{"no devices", "---", "---", "---"}));
    EXPECT_EQ(Selections(), (std::vector<int>{wxNOT_FOUND, wxNOT_FOUND}));
    EXPECT_TRUE(Controller->Writes(device).empty());

    Repeat();
    EXPECT_EQ(Details(), (std::vector<std::string>{"no devices", "---", "---", "---"}));
    EXPECT_EQ(Selections(), (std::vector<int>{wxNOT_FOUND, wxNOT_FOUND}));

    // Plugged in again: Repeat finds it.
    Controller->Plug(Model5318("Z5318-BACK"));
    Repeat();
    EXPECT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT8), "Z5318-BACK");
    EXPECT_EQ(Selections(), (std::vector<int>{4, 1}));
}

// The window follows the device on the kernel's (or udev's) own events, with
// nothing but its main loop running: plugged in, it shows; unplugged, "no
// devices"; plugged again, shown, and a pick writes it. Prints how long the
// window took to show a device after its node appeared.
TEST_F(FrameOnKernel, FollowsTheDeviceWithoutAnyInput)
{
    if (!BuiltForModel5318())
        GTEST_SKIP() << "built for other ids";
    Frame().FollowDevices(
        std::make_unique<DeviceFollower>(&Frame(), [this](const DeviceChanges &changes) { Frame().DevicesChanged(changes); }));
    Activate();
    ASSERT_EQ(Details()[0], "no devices");
    const std::vector<std::string> noDevices{"no devices", "---", "---", "---"};

    std::vector<long> shownMs;
    int device = -1;
    for (int round = 0; round < 5; ++round) {
        const std::string serial = "Z5318-FOLLOW-" + std::to_string(round);
        device = Controller->Plug(Model5318(serial));
        const auto appeared = std::chrono::steady_clock::now();
        // Generous: the guest runs under emulation on a shared machine; the
        // time it took is the figure printed below, not a pass mark.
        ASSERT_TRUE(WaitFor(
            [&] { return Label(ZidovizezFrm::ID_WXSTATICTEXT8) == serial && Frame().PendingDeviceCalls() == 0; }, 10000))
            << "round " << round << ": not shown";
        shownMs.push_back(static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - appeared).count()));
        EXPECT_EQ(Selections(), (std::vector<int>{4, 1}));
        if (round == 4)
            break;
        Controller->Unplug(device);
        ASSERT_TRUE(WaitFor([&] { return Details() == noDevices && Frame().PendingDeviceCalls() == 0; }, 10000))
            << "round " << round << ": still shown";
    }
    Pick(PulseWidthList(), 7);
    EXPECT_EQ(Controller->Writes(device),
              (std::vector<ConfigurationReport>{Report({0x00, 0x41, 0x02, 0xA5, 0x5A, 0xFF, 0x00, 0x81, 0x7E})}));
    Controller->Unplug(device);
    std::sort(shownMs.begin(), shownMs.end());
    std::printf("figure: window shows a device %ld ms (median of 5; longest %ld ms) after its node appeared\n",
                shownMs[2], shownMs.back());
}

// Run as a user who may not open the hidraw nodes, with a Model 5318 plugged
// in by root beforehand (scenarios/frame.sh): the device is listed but cannot
// be opened, which the window shows as no device.
TEST(FrameAsUserWithoutAccess, ShowsNoDevicesForADeviceItCannotOpen)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "runs as a user without access to the hidraw nodes";
    const auto nodes = HidDevicesWithIds(0x1209, 0x5318);
    ASSERT_FALSE(nodes.empty()) << "a Model 5318 must be plugged in for this test";
    ASSERT_TRUE(BuiltForModel5318());
    Link = LinkState{};
    auto *frame = new ZidovizezFrm(nullptr);
    wxActivateEvent event(wxEVT_ACTIVATE, true, frame->GetId());
    event.SetEventObject(frame);
    frame->ProcessWindowEvent(event);
    frame_events::Settle(*frame);
    EXPECT_EQ(wxDynamicCast(frame->FindWindow(ZidovizezFrm::ID_WXSTATICTEXT6), wxStaticText)->GetLabelText(),
              "no devices");
    EXPECT_EQ(Link.MemberHit, 0);
    EXPECT_EQ(Link.DeviceHandle, InvalidHandleValue);
    frame->Close(true);
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
    EXPECT_TRUE(DeviceWorker::AllStopped(std::chrono::seconds(10)));
}

// A build whose VendorId/ProductId are those of QEMU's USB keyboard and tablet
// (0627:0001): two real USB HID devices with real descriptors, the tablet an
// odd one that answers a 9-byte feature read with 7 bytes and refuses writes.
TEST_F(FrameOnKernel, QemuUsbDevicesShowTheirUsbStringsAndAShortReadShowsNoSettings)
{
    if (VendorId != 0x0627 || ProductId != 0x0001)
        GTEST_SKIP() << "needs a build with VendorId=0627 ProductId=0001";
    const auto devices = HidDevicesWithIds(0x0627, 0x0001);
    ASSERT_EQ(devices.size(), 2u) << "QEMU's usb-kbd and usb-tablet";

    Activate();
    EXPECT_EQ(Link.MemberHit, 2);
    // The tablet is plugged second; its USB device is two levels above the HID one.
    std::string usb;
    for (const std::string &folder : devices) {
        if (ReadLine(folder + "/../../product") == "QEMU USB Tablet")
            usb = folder + "/../../";
    }
    ASSERT_FALSE(usb.empty());
    const unsigned release = std::stoul(ReadLine(usb + "bcdDevice"), nullptr, 16);
    char version[16];
    std::snprintf(version, sizeof version, "%x.%x", release >> 8, release & 0xFF);
    EXPECT_EQ(Details(), (std::vector<std::string>{"QEMU USB Tablet", ReadLine(usb + "manufacturer"),
                                                   ReadLine(usb + "serial"), version}));
    EXPECT_EQ(ReadLine(usb + "manufacturer"), "QEMU");
    EXPECT_EQ(Selections(), (std::vector<int>{wxNOT_FOUND, wxNOT_FOUND}));

    // With no whole report read, a pick sends nothing and the list goes back.
    Pick(PulseWidthList(), 3);
    EXPECT_EQ(PulseWidthList().GetSelection(), wxNOT_FOUND);

    // The read that failed: the tablet answers with 7 bytes.
    ConfigurationReport report{};
    EXPECT_FALSE(Services().HidD_GetFeature(Link.DeviceHandle, report.data(), ConfigurationReportSize));
    EXPECT_EQ(Services().LastError(), ServiceError::ShortTransfer) << Describe(Services().LastError());

    // Sent anyway, the tablet stalls the write: the kernel's EPIPE.
    report = Report({0, 45, 1});
    EXPECT_FALSE(Services().HidD_SetFeature(Link.DeviceHandle, report.data(), ConfigurationReportSize));
    EXPECT_EQ(Services().LastError(), ServiceError::DeviceRefused) << Describe(Services().LastError());
}
