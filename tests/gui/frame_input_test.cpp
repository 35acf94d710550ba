// The shown window driven as a user drives it: real pointer and keyboard
// input through the X server, so the toolkit raises the events itself.
#include "frame_fixture.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

using namespace zidovizez;

namespace {
void ClickOn(wxWindow *control)
{
    wxUIActionSimulator input;
    const wxRect rect = control->GetScreenRect();
    input.MouseMove(rect.GetPosition() + rect.GetSize() / 2);
    wxYield();
    input.MouseClick();
}
} // namespace

TEST_F(FrameTest, RealInputRepeatsTheScanAndWritesAPick)
{
#ifdef __WXMSW__
    // Under Wine the toolkit's simulated click does not reach the button;
    // tests/windows/window_under_wine.sh drives the program with xdotool instead.
    GTEST_SKIP() << "real input under Wine is tested by window_under_wine.sh";
#endif
    const std::size_t id = AttachModel5318();
    Frame().Show();
    // The window manager activates the new window; that runs the first scan.
    ASSERT_TRUE(WaitFor([this] { return Sim->Ledger().Count("SetupDiGetClassDevsW") == 1 && Answered(); }))
        << "the window was never activated";
    EXPECT_EQ(Label(ZidovizezFrm::ID_WXSTATICTEXT6), "Model 5318");

    ClickOn(Frame().FindWindow(ZidovizezFrm::ID_WXBUTTON1));
    ASSERT_TRUE(WaitFor([this] { return Sim->Ledger().Count("SetupDiGetClassDevsW") == 2 && Answered(); }))
        << "Repeat did not scan";

    // Keyboard: the list takes the focus, the keys step to the item.
    PulseWidthList().SetFocus();
    ASSERT_TRUE(WaitFor([this] { return PulseWidthList().HasFocus(); }));
    wxUIActionSimulator input;
    ASSERT_TRUE(input.Select("  60 ms"));
    const auto lastWrite = [this, id] {
        std::uint8_t pulse = 0;
        Sim->WithDevice(id, [&pulse](SimulatedDevice &device) {
            if (!device.Writes.empty())
                pulse = device.Writes.back()[ReportOffset::PulseWidth];
        });
        return pulse;
    };
    ASSERT_TRUE(WaitFor([&] { return lastWrite() == 60 && Answered(); }))
        << "the pick was not written";
    EXPECT_EQ(Sim->Device(id).Writes.back()[ReportOffset::PulseWidth], 60);
    EXPECT_EQ(Sim->Device(id).Report[ReportOffset::PulseWidth], 60);
    EXPECT_EQ(PulseWidthList().GetStringSelection(), "  60 ms");
}

TEST_F(FrameTest, ClosingTheWindowEndsTheEventLoop)
{
    Frame().Show();
    bool timedOut = false;
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [&timedOut](wxTimerEvent &) {
        timedOut = true;
        wxTheApp->ExitMainLoop();
    });
    guard.StartOnce(10000);
    ZidovizezFrm *frame = &Frame();
    wxTheApp->CallAfter([frame] { frame->Close(); });
    wxTheApp->SetExitOnFrameDelete(true); // as when the application runs
    Window = nullptr; // closing destroys it
    wxTheApp->MainLoop();
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(wxTopLevelWindows.size(), 0u);
}
