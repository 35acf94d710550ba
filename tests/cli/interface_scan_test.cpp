// The one walk over HID interfaces, shared by the window and the tools.
#include "interface_scan.h"

#include "device_match.h"
#include "link_state.h"
#include "simulated/hid_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace zidovizez;
using ::testing::ElementsAre;

namespace {

// Simulated services for one test; the ones before come back afterwards,
// whether or not an assertion failed.
class InterfaceScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto services = std::make_unique<SimulatedHidServices>();
        Sim = services.get();
        Previous = InstallServices(std::move(services));
    }
    void TearDown() override
    {
        EXPECT_TRUE(Sim->Ledger().Balanced());
        InstallServices(std::move(Previous));
    }

    std::u16string PathOf(const std::u16string &node) { return node + u"#" + DeviceMatchText(); }

    SimulatedHidServices *Sim = nullptr;
    std::unique_ptr<HidServices> Previous;
};

} // namespace

TEST_F(InterfaceScan, VisitsOnlyMatchingInterfacesAndReleasesTheSetOnce)
{
    Sim->Attach(SimulatedKeyboard());
    SimulatedDevice unreadable = SimulatedModel5318(VendorId, ProductId);
    unreadable.Faults.DetailFails = true; // skipped, the walk goes on
    Sim->Attach(unreadable);
    std::u16string upper = DeviceMatchText();
    for (char16_t &c : upper)
        c = (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c;
    SimulatedDevice shouting = SimulatedModel5318(VendorId, ProductId);
    shouting.Paths = {u"/sim/upper#" + upper};
    Sim->Attach(shouting);
    SimulatedDevice composite = SimulatedModel5318(VendorId, ProductId);
    composite.Paths = {PathOf(u"/sim/a"), PathOf(u"/sim/b")};
    Sim->Attach(composite);

    Link.DeviceHandle = 0x4242;
    EXPECT_THAT(MatchingInterfacePaths(), ElementsAre(PathOf(u"/sim/a"), PathOf(u"/sim/b")));
    EXPECT_EQ(Link.DeviceHandle, 0x4242); // the window's state is not the walk's
    Link.DeviceHandle = InvalidHandleValue;
    EXPECT_EQ(Sim->Ledger().SetsCreated, 1);
    EXPECT_EQ(Sim->Ledger().Count("CreateFileW"), 0u);
}

// Whatever size a service names for the detail record and whatever it writes
// into it, the path is read from the record's own bytes (the sanitizer build
// catches a read past it), and a size no path needs costs no allocation.
TEST_F(InterfaceScan, RecordsOfAnySizeAreReadWithinThemselves)
{
    const std::u16string path = PathOf(u"/sim/odd");
    const std::uint32_t whole = static_cast<std::uint32_t>(offsetof(SpDeviceInterfaceDetailData, DevicePath) +
                                                           path.size() * sizeof(char16_t));
    const struct {
        const char *Name;
        std::optional<std::uint32_t> Size;
        bool Unterminated;
        std::vector<std::u16string> Found;
    } cases[] = {
        {"path fills the record, no NUL", std::nullopt, true, {path}},
        {"odd size, path fills it", whole + 1, true, {path}},
        {"odd size, last unit cut in half", whole - 1, true, {}}, // one unit short of the match text
        {"odd size with the NUL inside", whole + 3, false, {path}},
        {"smaller than the fixed part", 3, true, {}},
        {"absurd size", 64 * 1024 * 1024, false, {}},
        {"just over the limit", MaxDetailDataSize + 1, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        Sim->ClearLedger();
        SimulatedDevice device = SimulatedModel5318(VendorId, ProductId);
        device.Paths = {path};
        device.Faults.DetailSize = c.Size;
        device.Faults.DetailUnterminated = c.Unterminated;
        const std::size_t id = Sim->Attach(device);
        SimulatedDevice after = SimulatedModel5318(VendorId, ProductId);
        after.Paths = {PathOf(u"/sim/after")};
        const std::size_t next = Sim->Attach(after);

        std::vector<std::u16string> expected = c.Found;
        expected.push_back(PathOf(u"/sim/after")); // the walk goes on
        EXPECT_EQ(MatchingInterfacePaths(), expected);
        Sim->Detach(id);
        Sim->Detach(next);
    }
    // Past the limit the record is not even fetched: the size query only,
    // then the size query and the fetch of the interface after it.
    EXPECT_EQ(Sim->Ledger().Count("SetupDiGetDeviceInterfaceDetailW"), 1u + 2u);
}

TEST_F(InterfaceScan, ExamineKeepsTheRecordForTheCallerAndSaysWhatItFound)
{
    Sim->Attach(SimulatedKeyboard());
    Sim->Attach(SimulatedModel5318(VendorId, ProductId));
    HidServices &hid = Services();
    Guid guid;
    hid.HidD_GetHidGuid(guid);
    DeviceInfoSetHandle set = hid.SetupDiGetClassDevsW(guid, DigcfPresent | DigcfDeviceInterface);
    SpDeviceInterfaceData data;
    data.cbSize = sizeof data;
    std::uint32_t length = 0;
    std::unique_ptr<std::uint8_t[]> detail;
    std::u16string path;

    ASSERT_TRUE(hid.SetupDiEnumDeviceInterfaces(set, guid, 0, data));
    EXPECT_EQ(ExamineInterface(hid, set, data, length, detail, path), InterfaceDetail::OtherDevice);
    ASSERT_TRUE(hid.SetupDiEnumDeviceInterfaces(set, guid, 1, data));
    EXPECT_EQ(ExamineInterface(hid, set, data, length, detail, path), InterfaceDetail::Match);
    EXPECT_EQ(path, PathOf(u"/sim/hid1"));
    EXPECT_EQ(length, offsetof(SpDeviceInterfaceDetailData, DevicePath) + (path.size() + 1) * sizeof(char16_t));
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<SpDeviceInterfaceDetailData *>(detail.get())->DevicePath), path);

    Sim->Device(1).Faults.DetailFails = true;
    EXPECT_EQ(ExamineInterface(hid, set, data, length, detail, path), InterfaceDetail::Failed);
    EXPECT_TRUE(path.empty());
    hid.SetupDiDestroyDeviceInfoList(set);
}
