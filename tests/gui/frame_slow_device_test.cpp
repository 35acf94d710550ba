// A device that takes its time, or never answers: the test holds the
// device's answer and checks what the window did meanwhile and in what order,
// never how long anything took.
#include "frame_events.h"
#include "frame_fixture.h"

#include "device_worker.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/uiaction.h>

#include <algorithm>

using namespace zidovizez;

namespace {

constexpr std::uint8_t D3 = 0x01, D4 = 0x00, D5 = 0x5A, D6 = 0x18, D7 = 0x00, D8 = 0x00;

// The calls that reach the device's reports and the scans, in order.
std::vector<std::string> ReportCallsAndScans(const SimulatedLedger &ledger)
{
    std::vector<std::string> calls;
    std::copy_if(ledger.Calls.begin(), ledger.Calls.end(), std::back_inserter(calls), [](const std::string &call) {
        return call == "SetupDiGetClassDevsW" || call == "HidD_GetFeature" || call == "HidD_SetFeature";
    });
    return calls;
}

enum class Held { Read, Write };

class HeldCallTest : public FrameTest, public ::testing::WithParamInterface<Held> {};

} // namespace

// Shown, activated by the window manager and used with real keys while the
// device holds its answer to the scan's read, or to a pick's write.
TEST_P(HeldCallTest, TheWindowAnswersAndTakesNoPickUntilTheDeviceDoes)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "real input under Wine is tested by window_under_wine.sh";
#endif
    const bool write = GetParam() == Held::Write;
    const std::size_t id = AttachModel5318();
    auto hold = std::make_shared<SimulatedHold>();
    if (!write)
        Sim->Device(id).Faults.ReadHold = hold;
    Frame().Show();
    if (write) {
        ASSERT_TRUE(WaitFor([this] { return Sim->Ledger().Count("HidD_GetFeature") == 1 && Answered(); }))
            << "the window was never activated";
        Sim->WithDevice(id, [&](SimulatedDevice &device) { device.Faults.WriteHold = hold; });
        frame_events::Pick(PulseWidthList(), 6); // "  60 ms"
    }
    ASSERT_TRUE(WaitFor([&] { return hold->Waiting() == 1; })) << "the device was never asked";

    // The lists grey while the device keeps its answer; a device whose
    // read hangs is named meanwhile...
    ASSERT_TRUE(WaitFor([this] { return !PulseWidthList().IsEnabled() && !RatioList().IsEnabled(); }));
    EXPECT_TRUE(WaitFor([this] { return Label(ZidovizezFrm::ID_WXSTATICTEXT6) == "Model 5318"; }));
    const int pending = Frame().PendingDeviceCalls();
    // ... and keys still work: Space on Repeat asks for a scan, behind the held call.
    wxWindow *repeat = Frame().FindWindow(ZidovizezFrm::ID_WXBUTTON1);
    repeat->SetFocus();
    ASSERT_TRUE(WaitFor([repeat] { return repeat->HasFocus(); }));
    wxUIActionSimulator input;
    input.Char(WXK_SPACE);
    EXPECT_TRUE(WaitFor([&] { return Frame().PendingDeviceCalls() > pending; })) << "the key was not handled";
    const int asked = Frame().PendingDeviceCalls();
    // A pick that reaches a greyed list anyway (its popup was open) is undone, not sent.
    const int ratioShown = RatioList().GetSelection();
    frame_events::Pick(RatioList(), 0);
    EXPECT_EQ(RatioList().GetSelection(), ratioShown);
    EXPECT_EQ(Frame().PendingDeviceCalls(), asked);
    EXPECT_EQ(Sim->Ledger().Count("HidD_SetFeature"), write ? 1u : 0u);

    // A device that changes while it keeps a read waiting answers with what
    // it holds then, and the window shows that.
    if (!write)
        Sim->WithDevice(id, [](SimulatedDevice &device) { device.Report[ReportOffset::EncoderRatio] = 4; });
    hold->Release();
    ASSERT_TRUE(WaitFor([this] { return Answered(); }));
    EXPECT_TRUE(PulseWidthList().IsEnabled());
    EXPECT_TRUE(RatioList().IsEnabled());
    EXPECT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT6), "Model 5318");
    EXPECT_EQ(PulseWidthList().GetStringSelection(), write ? "  60 ms" : "  50 ms");
    EXPECT_EQ(RatioList().GetStringSelection(), write ? "1 : 2" : "1 : 4");
    // The Repeat pressed during the call ran after it.
    std::vector<std::string> expected = {"SetupDiGetClassDevsW", "HidD_GetFeature"};
    if (write)
        expected.push_back("HidD_SetFeature");
    expected.insert(expected.end(), {"SetupDiGetClassDevsW", "HidD_GetFeature"});
    EXPECT_EQ(ReportCallsAndScans(Sim->Ledger()), expected);
    const std::vector<ConfigurationReport> writes = Sim->Device(id).Writes;
    ASSERT_EQ(writes.size(), write ? 1u : 0u);
    if (write) {
        EXPECT_EQ(Hex(writes[0]), Hex({0, 60, 2, D3, D4, D5, D6, D7, D8}));
    }
}

INSTANTIATE_TEST_SUITE_P(FrameTest, HeldCallTest, ::testing::Values(Held::Read, Held::Write),
                         [](const ::testing::TestParamInfo<Held> &info) {
                             return info.param == Held::Read ? "Read" : "Write";
                         });

// A pick and a Repeat made before the lists grey wait for the pending read:
// the write carries the bytes read, and the scan comes after it.
TEST_F(FrameTest, APickAndARepeatDuringAPendingReadRunAfterIt)
{
    const std::size_t id = AttachModel5318();
    auto hold = std::make_shared<SimulatedHold>();
    Sim->Device(id).Faults.ReadHold = hold;
    frame_events::Activate(Frame(), true);
    ASSERT_TRUE(hold->WaitForCalls(1));
    frame_events::Pick(PulseWidthList(), 6); // "  60 ms"
    frame_events::Repeat(Frame());
    EXPECT_EQ(Sim->Ledger().Count("HidD_SetFeature"), 0u);

    hold->Release();
    frame_events::Settle(Frame());
    EXPECT_EQ(ReportCallsAndScans(Sim->Ledger()),
              (std::vector<std::string>{"SetupDiGetClassDevsW", "HidD_GetFeature", "HidD_SetFeature",
                                        "SetupDiGetClassDevsW", "HidD_GetFeature"}));
    ASSERT_EQ(Sim->Device(id).Writes.size(), 1u);
    EXPECT_EQ(Hex(Sim->Device(id).Writes[0]), Hex({0, 60, 2, D3, D4, D5, D6, D7, D8}));
    EXPECT_EQ(PulseWidthList().GetStringSelection(), "  60 ms");
}

// Repeats pressed while a call hangs: one scan waits behind the call, and
// later presses add nothing to the wait; a press once that scan has started
// asks for another, as a unit may have come since.
TEST_F(FrameTest, RepeatsDuringAHeldCallAskForOneScanBehindIt)
{
    const std::size_t id = AttachModel5318();
    auto first = std::make_shared<SimulatedHold>();
    Sim->Device(id).Faults.ReadHold = first;
    frame_events::Activate(Frame(), true);
    ASSERT_TRUE(first->WaitForCalls(1));
    frame_events::Repeat(Frame());
    const int asked = Frame().PendingDeviceCalls();
    for (int press = 0; press < 4; ++press)
        frame_events::Repeat(Frame());
    EXPECT_EQ(Frame().PendingDeviceCalls(), asked);
    first->Release();
    frame_events::Settle(Frame());
    const std::vector<std::string> scanAndRead = {"SetupDiGetClassDevsW", "HidD_GetFeature"};
    std::vector<std::string> expected = scanAndRead;
    expected.insert(expected.end(), scanAndRead.begin(), scanAndRead.end());
    EXPECT_EQ(ReportCallsAndScans(Sim->Ledger()), expected);

    auto second = std::make_shared<SimulatedHold>();
    Sim->WithDevice(id, [&](SimulatedDevice &device) { device.Faults.ReadHold = second; });
    frame_events::Repeat(Frame());
    ASSERT_TRUE(second->WaitForCalls(1));
    const int started = Frame().PendingDeviceCalls();
    frame_events::Repeat(Frame());
    frame_events::Repeat(Frame());
    EXPECT_EQ(Frame().PendingDeviceCalls(), started + 2) << "a scan and its read";
    second->Release();
    frame_events::Settle(Frame());
    expected.insert(expected.end(), scanAndRead.begin(), scanAndRead.end());
    expected.insert(expected.end(), scanAndRead.begin(), scanAndRead.end());
    EXPECT_EQ(ReportCallsAndScans(Sim->Ledger()), expected);
}

// Unit A shown, A leaves and B comes, a rescan opens B: picks made before
// the rescan's outcome shows, while the lists are not greyed yet, were made
// looking at A's settings and go to no unit; the lists show what is known
// meanwhile, and B's settings once read, and B takes the next pick.
TEST_F(FrameTest, APickBeforeARescanShowsItsOutcomeGoesToNoUnit)
{
    const std::size_t a = AttachModel5318(u"Z5318-000142");
    Activate();
    ASSERT_EQ(PulseWidthList().GetStringSelection(), "  50 ms");
    const std::size_t b = AttachModel5318(u"Z5318-000777");
    auto hold = std::make_shared<SimulatedHold>();
    Sim->WithDevice(b, [&](SimulatedDevice &device) {
        device.Report[ReportOffset::PulseWidth] = 90;
        device.Report[ReportOffset::EncoderRatio] = 4;
        device.Faults.ReadHold = hold;
    });
    Sim->Detach(a);

    frame_events::Repeat(Frame());
    ASSERT_TRUE(hold->WaitForCalls(1)) << "the rescan did not open B";
    ASSERT_TRUE(PulseWidthList().IsEnabled());
    const int asked = Frame().PendingDeviceCalls();
    frame_events::Pick(PulseWidthList(), 6); // "  60 ms"
    frame_events::Pick(RatioList(), 0);
    EXPECT_EQ(Frame().PendingDeviceCalls(), asked);
    EXPECT_EQ(PulseWidthList().GetStringSelection(), "  50 ms") << "the list shows a pick not taken";
    EXPECT_EQ(RatioList().GetStringSelection(), "1 : 2");

    hold->Release();
    frame_events::Settle(Frame());
    EXPECT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT8), "Z5318-000777");
    EXPECT_EQ(PulseWidthList().GetStringSelection(), "  90 ms");
    EXPECT_EQ(RatioList().GetStringSelection(), "1 : 4");
    EXPECT_EQ(Sim->Ledger().Count("HidD_SetFeature"), 0u);

    Pick(PulseWidthList(), 6);
    ASSERT_EQ(Sim->Device(b).Writes.size(), 1u);
    EXPECT_EQ(Sim->Device(b).Writes[0][ReportOffset::PulseWidth], 60);
}

// Closed while the device keeps its answer, the window goes at once; the
// worker closes the device when the call ends, however it ends, and runs
// nothing that was waiting behind it.
TEST_F(FrameTest, ClosingWhileACallIsHeldClosesAtOnceAndReleasesTheDeviceWhenTheCallEnds)
{
    enum class End { Answered, Unplugged, NeverAnswered };
    for (const End end : {End::Answered, End::Unplugged, End::NeverAnswered}) {
        SCOPED_TRACE(static_cast<int>(end));
        Link = LinkState{};
        Sim->ClearLedger();
        const std::size_t id = AttachModel5318();
        auto hold = end == End::NeverAnswered ? std::make_shared<SimulatedHold>(std::chrono::milliseconds(50))
                                              : std::make_shared<SimulatedHold>();
        Sim->Device(id).Faults.ReadHold = hold;
        frame_events::Activate(Frame(), true);
        ASSERT_TRUE(hold->WaitForCalls(1));
        frame_events::Repeat(Frame());

        Frame().Close(true);
        Window = nullptr;
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
        EXPECT_TRUE(wxTopLevelWindows.empty()) << "the window waited for the device";
        if (end != End::NeverAnswered) {
            EXPECT_FALSE(DeviceWorker::AllStopped(std::chrono::milliseconds(0)));
        }

        if (end == End::Answered)
            hold->Release();
        if (end == End::Unplugged)
            Sim->Detach(id);
        ASSERT_TRUE(DeviceWorker::AllStopped(std::chrono::seconds(10)));
        const SimulatedLedger ledger = Sim->Ledger();
        EXPECT_TRUE(ledger.Balanced());
        EXPECT_EQ(ledger.Count("SetupDiGetClassDevsW"), 1u) << "the Repeat asked for before the close ran";
        EXPECT_EQ(Link.InBuffer, nullptr);
        Sim->Detach(id);
    }
}

// A keyboard user's pick on a slow device: the list greys while the write is
// held and has the focus again once the device has answered, so the next
// arrow key picks again.
TEST_F(FrameTest, AListPickedByKeyOnASlowDeviceHasTheFocusAgainAfterwards)
{
#ifdef __WXMSW__
    GTEST_SKIP() << "real input under Wine is tested by window_under_wine.sh";
#endif
    const std::size_t id = AttachModel5318();
    Frame().Show();
    ASSERT_TRUE(WaitFor([this] { return Sim->Ledger().Count("HidD_GetFeature") == 1 && Answered(); }))
        << "the window was never activated";
    auto hold = std::make_shared<SimulatedHold>();
    Sim->WithDevice(id, [&](SimulatedDevice &device) { device.Faults.WriteHold = hold; });
    PulseWidthList().SetFocus();
    ASSERT_TRUE(WaitFor([this] { return PulseWidthList().HasFocus(); }));

    wxUIActionSimulator input;
    input.Char(WXK_DOWN);
    ASSERT_TRUE(WaitFor([&] { return hold->Waiting() == 1; })) << "the key picked nothing";
    ASSERT_TRUE(WaitFor([this] { return !PulseWidthList().IsEnabled(); }));
    hold->Release();
    ASSERT_TRUE(WaitFor([this] { return Answered(); }));
    EXPECT_TRUE(WaitFor([this] { return PulseWidthList().HasFocus(); })) << "the focus was lost";

    input.Char(WXK_DOWN);
    EXPECT_TRUE(WaitFor([this] { return Sim->Ledger().Count("HidD_SetFeature") == 2 && Answered(); }))
        << "the next key went nowhere";
    const std::vector<ConfigurationReport> writes = Sim->Device(id).Writes;
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0][ReportOffset::PulseWidth], 55);
    EXPECT_EQ(writes[1][ReportOffset::PulseWidth], 60);
}
