// The window against simulated devices: what it shows and what the device
// receives, with every event sent through the frame's event table.
#include "frame_fixture.h"

#include "device_match.h"

#include <wx/app.h>

#include <cctype>

using namespace zidovizez;

namespace {
const std::vector<std::string> NoDevices = {"no devices", "---", "---", "---"};
const std::vector<std::string> Model5318Details = {"Model 5318", "Zidovizez Instruments", "Z5318-000142", "1.1"};
// Bytes 3 to 8 the simulated Model 5318 keeps of its own.
constexpr std::uint8_t D3 = 0x01, D4 = 0x00, D5 = 0x5A, D6 = 0x18, D7 = 0x00, D8 = 0x00;
} // namespace

TEST_F(FrameTest, FirstActivationScansOnceAndShowsTheDevice)
{
    AttachModel5318();
    Activate();
    EXPECT_EQ(Details(), Model5318Details);
    EXPECT_EQ(PulseWidthList().GetStringSelection(), "  50 ms");
    EXPECT_EQ(RatioList().GetStringSelection(), "1 : 2");
    EXPECT_EQ(Link.MemberHit, 1);

    Activate(false);
    Activate(true);
    EXPECT_EQ(Sim->Ledger().Count("SetupDiGetClassDevsW"), 1u);
    EXPECT_EQ(Sim->Ledger().Count("HidD_GetFeature"), 1u);
}

TEST_F(FrameTest, NoDevicesAtAll)
{
    Activate();
    EXPECT_EQ(Details(), NoDevices);
    EXPECT_EQ(PulseWidthList().GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(RatioList().GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(Link.DeviceHandle, InvalidHandleValue);
}

TEST_F(FrameTest, RepeatFindsADevicePluggedInAndLosesOneUnplugged)
{
    Activate();
    ASSERT_EQ(Details(), NoDevices);

    const std::size_t device = AttachModel5318();
    Repeat();
    EXPECT_EQ(Details(), Model5318Details);
    EXPECT_EQ(PulseWidthList().GetStringSelection(), "  50 ms");

    Sim->Detach(device);
    Repeat();
    EXPECT_EQ(Details(), NoDevices);
    EXPECT_EQ(PulseWidthList().GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(RatioList().GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(Sim->Ledger().SetsDestroyed, 3);
}

TEST_F(FrameTest, MatchIsCaseSensitive)
{
    SimulatedDevice device = SimulatedModel5318(VendorId, ProductId);
    std::string upper;
    for (char16_t c : DeviceMatchText())
        upper += static_cast<char>(std::toupper(static_cast<char>(c)));
    device.Paths = {u"/sim/hid0#" + std::u16string(upper.begin(), upper.end())};
    Sim->Attach(device);
    Activate();
    EXPECT_EQ(Details(), NoDevices);
    EXPECT_EQ(Sim->Ledger().Count("CreateFileW"), 0u);
}

TEST_F(FrameTest, TheLastOfTwoMatchesIsTheDeviceUsed)
{
    AttachModel5318(u"FIRST");
    SimulatedDevice second = SimulatedModel5318(VendorId, ProductId, u"SECOND");
    second.Product = u"Model 5318 B";
    second.Report[ReportOffset::PulseWidth] = 100;
    const std::size_t id = Sim->Attach(second);

    Activate();
    EXPECT_EQ(Link.MemberHit, 2);
    EXPECT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT6), "Model 5318 B");
    EXPECT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT8), "SECOND");
    EXPECT_EQ(PulseWidthList().GetStringSelection(), "100 ms");
    EXPECT_EQ(Sim->Ledger().HandlesOpened, 2);
    EXPECT_EQ(Sim->Ledger().OpenHandles.size(), 1u); // the first was closed for the second

    Pick(RatioList(), 3);
    EXPECT_TRUE(Sim->Device(0).Writes.empty());
    EXPECT_EQ(Sim->Device(id).Writes.size(), 1u);
}

TEST_F(FrameTest, AMatchThatCannotBeOpenedIsNoHit)
{
    SimulatedDevice locked = SimulatedModel5318(VendorId, ProductId);
    locked.Faults.OpenFails = true;
    Sim->Attach(locked);
    Activate();
    EXPECT_EQ(Details(), NoDevices);
}

// An interface that cannot be opened after one that could must not cost the
// device already found.
TEST_F(FrameTest, AFailedOpenKeepsTheDeviceAlreadyFound)
{
    AttachModel5318();
    SimulatedDevice locked = SimulatedModel5318(VendorId, ProductId, u"LOCKED");
    locked.Faults.OpenFails = true;
    Sim->Attach(locked);

    Activate();
    EXPECT_EQ(Link.MemberHit, 1);
    EXPECT_NE(Link.DeviceHandle, InvalidHandleValue);
    EXPECT_EQ(Details(), Model5318Details);
    EXPECT_EQ(PulseWidthList().GetStringSelection(), "  50 ms");
}

TEST_F(FrameTest, VersionShowsBothBytesInHex)
{
    const struct {
        std::uint16_t version;
        const char *text;
    } cases[] = {{0x0000, "0.0"}, {0xFFFF, "ff.ff"}, {0x1A0F, "1a.f"}, {0x0102, "1.2"}};
    const std::size_t id = AttachModel5318();
    Activate();
    for (const auto &c : cases) {
        Sim->Device(id).Version = c.version;
        Repeat();
        EXPECT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT9), c.text) << std::hex << c.version;
    }
}

TEST_F(FrameTest, DeviceStringsShowAsSent)
{
    const struct {
        std::u16string product;
        std::string shown;
    } cases[] = {
        {std::u16string(32, u'A') + u"BEYOND", std::string(32, 'A')}, // 32 units, no NUL: whole, and no more
        {u"R&D Encoder", "R&D Encoder"},                              // text, not a mnemonic
        {u"Bad\xD800surrogate", "Bad\xEF\xBF\xBDsurrogate"},          // invalid UTF-16
        {u"Z\u00fcrich \u2116 7", "Z\xC3\xBCrich \xE2\x84\x96 7"},
        {u"", ""},
        // Control characters cannot break the line or reorder the row.
        {u"two\nlines\tand\x1b[31mred", "two\uFFFDlines\uFFFDand\uFFFD[31mred"},
        {u"\u202Eevil\u202C \u2066x\u2069\u0085", "\uFFFDevil\uFFFD \uFFFDx\uFFFD\uFFFD"},
    };
    const std::size_t id = AttachModel5318();
    Activate();
    for (const auto &c : cases) {
        Sim->Device(id).Product = c.product;
        Repeat();
        EXPECT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT6), c.shown);
    }
}

// A query that fails shows nothing rather than what the query before it left,
// and no version rather than "0.0", which would read as a real one.
TEST_F(FrameTest, AFailedQueryShowsAnEmptyLabel)
{
    SimulatedDevice device = SimulatedModel5318(VendorId, ProductId);
    device.Faults.ManufacturerFails = true;
    const std::size_t id = Sim->Attach(device);
    Activate();
    EXPECT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT7), "");
    EXPECT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT8), "Z5318-000142");

    Sim->Device(id).Faults.SerialFails = true;
    Sim->Device(id).Faults.AttributesFail = true;
    Repeat();
    EXPECT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT8), "");
    EXPECT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT9), "");
    EXPECT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT6), "Model 5318");
}

namespace {
// A driver that writes into the window and then fails the call.
class ScribblingServices : public SimulatedHidServices {
public:
    bool HidD_GetProductString(FileHandle handle, void *buffer, std::uint32_t length) override
    {
        SimulatedHidServices::HidD_GetProductString(handle, buffer, length);
        return false;
    }
};
} // namespace

TEST_F(FrameTest, AFailedStringQueryShowsNothingOfWhatItWrote)
{
    auto services = std::make_unique<ScribblingServices>();
    Sim = services.get();
    InstallServices(std::move(services));
    AttachModel5318();
    Activate();
    EXPECT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT6), "");
    EXPECT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT8), "Z5318-000142");
}

// Whatever happened, the lists show the settings of a report read from the
// device open now, or nothing.
TEST_F(FrameTest, ListsShowOnlyWhatTheDeviceOpenNowHolds)
{
    const std::size_t id = AttachModel5318();
    Activate();
    ASSERT_EQ(PulseWidthList().GetStringSelection(), "  50 ms");

    SimulatedDevice &device = Sim->Device(id);
    device.Faults.ReadFails = true;
    Repeat();
    EXPECT_EQ(PulseWidthList().GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(RatioList().GetSelection(), wxNOT_FOUND);

    // The pick reads first: both lists take the device's settings.
    device.Faults.ReadFails = false;
    device.Report[ReportOffset::PulseWidth] = 100;
    device.Report[ReportOffset::EncoderRatio] = 4;
    Pick(RatioList(), 2);
    EXPECT_EQ(PulseWidthList().GetStringSelection(), "100 ms");
    EXPECT_EQ(RatioList().GetStringSelection(), "1 : 3");

    // Read first, then the write is refused: both show what the device holds.
    device.Faults.ReadFails = true;
    Repeat();
    device.Faults.ReadFails = false;
    device.Faults.WriteFails = true;
    Pick(PulseWidthList(), 0);
    EXPECT_EQ(PulseWidthList().GetStringSelection(), "100 ms");
    EXPECT_EQ(RatioList().GetStringSelection(), "1 : 3");
}

TEST_F(FrameTest, PicksSendTheWholeReportWithTheDevicesOwnBytes)
{
    const std::size_t id = AttachModel5318();
    Activate();
    Pick(PulseWidthList(), 3); // "  45 ms"
    Pick(RatioList(), 2);      // "1 : 3"
    const std::vector<ConfigurationReport> expected = {
        {0, 45, 2, D3, D4, D5, D6, D7, D8},
        {0, 45, 3, D3, D4, D5, D6, D7, D8},
    };
    ASSERT_EQ(Sim->Device(id).Writes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(Hex(Sim->Device(id).Writes[i]), Hex(expected[i]));
    EXPECT_EQ(PulseWidthList().GetStringSelection(), "  45 ms");
    EXPECT_EQ(RatioList().GetStringSelection(), "1 : 3");
    EXPECT_EQ(Sim->Ledger().Count("HidD_GetFeature"), 1u); // the scan's read serves every pick
}

TEST_F(FrameTest, WithoutADevicePicksChangeNothing)
{
    Activate();
    Pick(PulseWidthList(), 5);
    Pick(RatioList(), 1);
    EXPECT_EQ(PulseWidthList().GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(RatioList().GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(Link.Configuration, ConfigurationReport{});
    EXPECT_EQ(Sim->Ledger().Count("HidD_SetFeature"), 0u);
}

// Bytes 3 to 8 are the device's own: a write goes out only with bytes read
// from the device open now.
TEST_F(FrameTest, NoWriteWithoutAReportFromTheDeviceOpenNow)
{
    SimulatedDevice device = SimulatedModel5318(VendorId, ProductId);
    device.Faults.ReadFails = true;
    const std::size_t id = Sim->Attach(device);
    Activate();
    EXPECT_EQ(PulseWidthList().GetSelection(), wxNOT_FOUND);

    Pick(PulseWidthList(), 6); // the read before the write fails again
    EXPECT_TRUE(Sim->Device(id).Writes.empty());
    EXPECT_EQ(PulseWidthList().GetSelection(), wxNOT_FOUND);

    Sim->Device(id).Faults.ReadFails = false; // the device answers now
    Pick(PulseWidthList(), 6);
    ASSERT_EQ(Sim->Device(id).Writes.size(), 1u);
    EXPECT_EQ(Hex(Sim->Device(id).Writes[0]), Hex({0, 60, 2, D3, D4, D5, D6, D7, D8}));
}

TEST_F(FrameTest, AnotherDevicesBytesAreNeverSent)
{
    const std::size_t first = AttachModel5318(u"FIRST");
    Activate();
    Sim->Detach(first);
    SimulatedDevice second = SimulatedModel5318(VendorId, ProductId, u"SECOND");
    second.Faults.ReadFails = true;
    const std::size_t id = Sim->Attach(second);
    Repeat();
    ASSERT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT8), "SECOND");

    Pick(RatioList(), 0);
    EXPECT_TRUE(Sim->Device(id).Writes.empty());
}

TEST_F(FrameTest, AWriteTheDeviceRefusesIsUndone)
{
    SimulatedDevice device = SimulatedModel5318(VendorId, ProductId);
    device.Faults.WriteFails = true;
    Sim->Attach(device);
    Activate();
    const ConfigurationReport before = Link.Configuration;

    Pick(PulseWidthList(), 0);
    Pick(RatioList(), 3);
    EXPECT_EQ(PulseWidthList().GetStringSelection(), "  50 ms");
    EXPECT_EQ(RatioList().GetStringSelection(), "1 : 2");
    EXPECT_EQ(Link.Configuration, before);
}

TEST_F(FrameTest, AShortReadIsAFailedRead)
{
    SimulatedDevice device = SimulatedModel5318(VendorId, ProductId);
    device.Faults.ReadLength = 7;
    device.Faults.FailuresWriteTheBuffer = true; // the 7 bytes land in the caller's buffer
    Sim->Attach(device);
    Activate();
    EXPECT_EQ(Details(), Model5318Details);
    EXPECT_EQ(PulseWidthList().GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(RatioList().GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(Link.Configuration, ConfigurationReport{});
    EXPECT_FALSE(Link.ConfigurationRead);
}

TEST_F(FrameTest, StoredPulseWidthsOutsideTheListShowNothing)
{
    const struct {
        std::uint8_t stored;
        int index;
    } cases[] = {{0, wxNOT_FOUND}, {26, wxNOT_FOUND}, {29, wxNOT_FOUND}, {30, 0},
                 {34, 0},          {124, 18},         {125, wxNOT_FOUND}, {255, wxNOT_FOUND}};
    const std::size_t id = AttachModel5318();
    Activate();
    for (const auto &c : cases) {
        Sim->Device(id).Report[ReportOffset::PulseWidth] = c.stored;
        Repeat();
        EXPECT_EQ(PulseWidthList().GetSelection(), c.index) << int(c.stored);
    }
}

// A pick that fails because the device left ends with the window showing
// what is there now, not a device that is gone.
TEST_F(FrameTest, UnplugBetweenScanAndPick)
{
    const std::size_t id = AttachModel5318();
    Activate();
    Sim->Detach(id);
    Pick(PulseWidthList(), 10);
    EXPECT_EQ(Details(), (std::vector<std::string>{"no devices", "---", "---", "---"}));
    EXPECT_EQ(PulseWidthList().GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(RatioList().GetSelection(), wxNOT_FOUND);
    EXPECT_TRUE(Sim->Device(id).Writes.empty());
}

// After the window closed, events still on their way neither scan nor touch
// the released buffer.
TEST_F(FrameTest, NothingRunsAfterClose)
{
    AttachModel5318();
    Activate();
    ZidovizezFrm &frame = Frame();
    frame.Close(true); // destroyed at the next idle time, so still there
    // The device worker lets go of the device and the buffer once the window is closed.
    ASSERT_TRUE(DeviceWorker::AllStopped(std::chrono::seconds(10)));
    EXPECT_EQ(Link.InBuffer, nullptr);
    EXPECT_EQ(Link.DeviceHandle, InvalidHandleValue);

    Link.InitFlag = false;
    Activate();
    Repeat();
    Pick(PulseWidthList(), 1);
    EXPECT_EQ(Sim->Ledger().Count("SetupDiGetClassDevsW"), 1u);
    EXPECT_EQ(Sim->Ledger().Count("HidD_SetFeature"), 0u);

    Window = nullptr;
    wxTheApp->ProcessIdle();
}
