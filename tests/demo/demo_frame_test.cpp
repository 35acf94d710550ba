// The demo build as a user meets it: the window on the demo's simulated
// back end shows the Model 5318 after its first activation, and a pick is
// stored in the simulated device. Needs a display with a window manager.
#include "ZidovizezFrm.h"
#include "configuration_report.h"
#include "device_match.h"
#include "device_worker.h"
#include "hid_services.h"
#include "simulated/hid_services.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace zidovizez;

namespace {

// Polls on the calling thread and handles window events between checks, so work that finishes
// through the event loop can complete while the test waits. The condition is tested before the
// deadline, so one that already holds returns true without yielding; false means the timeout
// passed first.
bool WaitFor(const std::function<bool()> &done, std::chrono::seconds timeout = std::chrono::seconds(15))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // With true, a call made while another yield is running returns quietly instead of raising
        // an assertion.
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A missing control, or one that is not a static text, gives "(no label)", so a comparison fails
// with readable text instead of dereferencing null.
wxString LabelText(wxWindow *frame, int id)
{
    auto *label = dynamic_cast<wxStaticText *>(wxWindow::FindWindowById(id, frame));
    return label ? label->GetLabel() : wxString("(no label)");
}

// The demo's Model 5318 among the devices of the demo's back end.
SimulatedDevice *DemoDevice()
{
    auto *services = dynamic_cast<SimulatedHidServices *>(&Services());
    if (!services)
        return nullptr;
    for (std::size_t id = 0; id < services->DeviceCount(); ++id)
        if (services->Device(id).ProductId == ProductId && services->Device(id).VendorId == VendorId)
            return &services->Device(id);
    return nullptr;
}

} // namespace

TEST(DemoBuild, ShowsTheSimulatedDeviceAndStoresAPick)
{
    // Never deleted here: a wxWidgets top-level window is destroyed by the library after Close.
    auto *frame = new ZidovizezFrm(nullptr);
    frame->Show();
    frame->Raise();

    // The label alone is not enough: the count of pending calls must also reach zero before the
    // lists and the device's report are compared below.
    ASSERT_TRUE(WaitFor([&] {
        return LabelText(frame, ZidovizezFrm::ID_WXSTATICTEXT6) == "Model 5318" && frame->PendingDeviceCalls() == 0;
    }))
        << "product label after activation: " << LabelText(frame, ZidovizezFrm::ID_WXSTATICTEXT6);
    EXPECT_EQ(LabelText(frame, ZidovizezFrm::ID_WXSTATICTEXT7), "Zidovizez Instruments");
    EXPECT_EQ(LabelText(frame, ZidovizezFrm::ID_WXSTATICTEXT8), "Z5318-000142");
    EXPECT_EQ(LabelText(frame, ZidovizezFrm::ID_WXSTATICTEXT9), "1.1");

    auto *pulseWidth = dynamic_cast<wxChoice *>(wxWindow::FindWindowById(ZidovizezFrm::ID_WXCHOICE1, frame));
    auto *ratio = dynamic_cast<wxChoice *>(wxWindow::FindWindowById(ZidovizezFrm::ID_WXCHOICE2, frame));
    ASSERT_TRUE(pulseWidth && ratio);
    EXPECT_EQ(pulseWidth->GetStringSelection(), PulseWidthItemText(*DecodePulseWidth(50)));
    EXPECT_EQ(ratio->GetStringSelection(), "1 : 2");

    SimulatedDevice *device = DemoDevice();
    ASSERT_NE(device, nullptr) << "zidovizez-demo's back end has no Model 5318";
    // A copy taken before the pick, since device points at the live simulated device whose report
    // the write changes.
    const auto ownBytes =
        std::vector<std::uint8_t>(device->Report.begin() + ReportOffset::DeviceBytes, device->Report.end());

    // A pick as the list reports it: through the choice's handler chain up to
    // the frame's event table.
    const int index = pulseWidth->FindString(PulseWidthItemText(*DecodePulseWidth(85)));
    ASSERT_NE(index, wxNOT_FOUND);
    // SetSelection sends no event in wxWidgets, so the handler runs only through the event built
    // next.
    pulseWidth->SetSelection(index);
    wxCommandEvent pick(wxEVT_CHOICE, ZidovizezFrm::ID_WXCHOICE1);
    pick.SetEventObject(pulseWidth);
    pick.SetInt(index);
    pulseWidth->GetEventHandler()->ProcessEvent(pick);
    // ProcessEvent may return before the device call is done, so the report is read only once
    // nothing is pending.
    ASSERT_TRUE(WaitFor([&] { return frame->PendingDeviceCalls() == 0; })) << "the pick was never written";

    EXPECT_EQ(device->Report[ReportOffset::PulseWidth], 85);
    // Picking 85 changes the pulse width alone; the ratio stays 2, shown earlier as "1 : 2".
    EXPECT_EQ(device->Report[ReportOffset::EncoderRatio], 2);
    EXPECT_EQ(std::vector<std::uint8_t>(device->Report.begin() + ReportOffset::DeviceBytes, device->Report.end()), ownBytes)
        << "the device's own bytes must be written back as read";
    // Asserted, not expected, because back() on an empty list is undefined.
    ASSERT_EQ(device->Writes.size(), 1u);
    EXPECT_EQ(device->Writes.back()[0], 0) << "report ID";

    // Close(true) cannot be vetoed, but destruction waits for idle time, so events are pumped
    // until no top-level window is left.
    frame->Close(true);
    WaitFor([] { return wxTopLevelWindows.empty(); }, std::chrono::seconds(5));
    EXPECT_TRUE(DeviceWorker::AllStopped(std::chrono::seconds(5)));
}
