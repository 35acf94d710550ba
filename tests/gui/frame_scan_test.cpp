// The window's scan over interfaces and devices that answer oddly: what it
// shows comes from the device examined now, never from one before it.
#include "frame_fixture.h"

#include "device_match.h"
#include "interface_scan.h"
#include "window_style.h"

using namespace zidovizez;

TEST_F(FrameTest, AFailedAttributeQueryShowsNoVersionOfAnotherDevice)
{
    SimulatedDevice first = SimulatedModel5318(VendorId, ProductId, u"FIRST");
    first.Version = 0x0203;
    Sim->Attach(first);
    SimulatedDevice second = SimulatedModel5318(VendorId, ProductId, u"SECOND");
    second.Faults.AttributesFail = true;
    const std::size_t id = Sim->Attach(second);

    // Within one scan: the last match is the device, its query failed.
    Activate();
    ASSERT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT8), "SECOND");
    EXPECT_NE(Label(ZidovizezFrm::ID_WXSTATICTEXT9), "2.3");
    EXPECT_EQ(Link.Attributes.VersionNumber, 0);

    // From one scan to the next: the same device, its query fails now.
    Sim->Device(id).Faults.AttributesFail = false;
    Repeat();
    ASSERT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT9), "1.1");
    Sim->Device(id).Faults.AttributesFail = true;
    Repeat();
    EXPECT_NE(Label(ZidovizezFrm::ID_WXSTATICTEXT9), "1.1");
    EXPECT_EQ(Link.Attributes.VersionNumber, 0);
}

// The window walks with the tools' function: a detail record of a size no
// path needs is skipped, one of odd size or without a NUL is read within
// itself, and the device is still found.
TEST_F(FrameTest, InterfacesWithOddDetailRecordsAreSkippedOrReadWithinThemselves)
{
    const std::u16string path = u"/sim/odd#" + DeviceMatchText();
    const auto whole = static_cast<std::uint32_t>(offsetof(SpDeviceInterfaceDetailData, DevicePath) +
                                                  path.size() * sizeof(char16_t));
    SimulatedDevice odd = SimulatedModel5318(VendorId, ProductId, u"ODD");
    odd.Paths = {path};
    odd.Faults.DetailSize = whole + 1;
    odd.Faults.DetailUnterminated = true;
    const std::size_t oddId = Sim->Attach(odd);
    SimulatedDevice absurd = SimulatedModel5318(VendorId, ProductId, u"ABSURD");
    absurd.Faults.DetailSize = 256 * 1024 * 1024;
    const std::size_t absurdId = Sim->Attach(absurd);

    Activate();
    EXPECT_EQ(Link.MemberHit, 1);
    EXPECT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT8), "ODD");
    EXPECT_EQ(Sim->Ledger().Count("SetupDiGetDeviceInterfaceDetailW"), 2u + 1u);

    Sim->Detach(oddId);
    Repeat();
    EXPECT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT6), "no devices");
    Sim->Device(absurdId).Faults.DetailSize = MaxDetailDataSize;
    Repeat();
    EXPECT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT8), "ABSURD") << "a large record within the limit is fetched";
}

// A value's box is its text's size whatever was shown before it: the same
// text shown again after another, and again after its font changed.
TEST_F(FrameTest, AValueShownAgainHasItsTextsSize)
{
    const std::size_t id = AttachModel5318(u"Z531");
    Activate();
    auto *serial = dynamic_cast<wxStaticText *>(Frame().FindWindow(ZidovizezFrm::ID_WXSTATICTEXT8));
    ASSERT_NE(serial, nullptr);
    auto drawn = [serial] { return TextSize(serial).GetWidth(); };
    const int first = serial->GetSize().GetWidth();
    EXPECT_EQ(first, drawn());
    for (const std::u16string text : {u"Z5", u"Z531"}) {
        Sim->Device(id).SerialNumber = text;
        Repeat();
        EXPECT_EQ(serial->GetSize().GetWidth(), drawn());
    }
    EXPECT_EQ(serial->GetSize().GetWidth(), first);
    serial->SetFont(serial->GetFont().Scaled(1.5f));
    Repeat();
    EXPECT_EQ(serial->GetSize().GetWidth(), drawn());
    EXPECT_GT(serial->GetSize().GetWidth(), first);
}
