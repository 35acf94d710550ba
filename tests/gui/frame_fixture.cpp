#include "frame_fixture.h"

#include "device_match.h"
#include "frame_events.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/utils.h>

#include <chrono>
#include <memory>
#include <cstdio>
#include <thread>

using namespace zidovizez;

void FrameTest::SetUp()
{
    Link = LinkState{};
    auto services = std::make_unique<SimulatedHidServices>();
    Sim = services.get();
    InstallServices(std::move(services));
}

void WindowTest::TearDown()
{
    if (Window)
        Close();
    // However the test closed it, the window's worker has ended before the
    // next test starts.
    EXPECT_TRUE(zidovizez::DeviceWorker::AllStopped(std::chrono::seconds(10))) << "the device worker did not end";
}

void FrameTest::TearDown()
{
    WindowTest::TearDown();
    // Whatever the test did, closing leaves nothing open or half-examined.
    EXPECT_TRUE(Sim->Ledger().Balanced()) << "handles open: " << Sim->Ledger().OpenHandles.size()
                                          << ", sets created/destroyed: " << Sim->Ledger().SetsCreated << "/"
                                          << Sim->Ledger().SetsDestroyed << ", bad closes: " << Sim->Ledger().BadCloses;
    EXPECT_EQ(Link.DetailData, nullptr);
}

ZidovizezFrm &WindowTest::Frame()
{
    if (!Window) {
        Window = new ZidovizezFrm(nullptr);
        // The platform's device events would scan behind a test's back
        // (in the system tests, devices come and go for real); the tests of
        // following devices give the window events of their own.
        Window->FollowDevices(nullptr);
    }
    return *Window;
}

wxChoice &WindowTest::Choice(int id)
{
    auto *list = dynamic_cast<wxChoice *>(Frame().FindWindow(id));
    EXPECT_NE(list, nullptr);
    return *list;
}

std::string WindowTest::Label(int id)
{
    auto *label = dynamic_cast<wxStaticText *>(Frame().FindWindow(id));
    EXPECT_NE(label, nullptr);
    return label ? label->GetLabelText().utf8_string() : std::string();
}

std::vector<std::string> WindowTest::Details()
{
    return {Label(ZidovizezFrm::ID_WXSTATICTEXT6), Label(ZidovizezFrm::ID_WXSTATICTEXT7),
            Label(ZidovizezFrm::ID_WXSTATICTEXT8), Label(ZidovizezFrm::ID_WXSTATICTEXT9)};
}

void WindowTest::Activate(bool active)
{
    frame_events::Activate(Frame(), active);
    frame_events::Settle(Frame());
}

void WindowTest::Repeat()
{
    frame_events::Repeat(Frame());
    frame_events::Settle(Frame());
}

void WindowTest::Pick(wxChoice &list, int index)
{
    frame_events::Pick(list, index);
    frame_events::Settle(Frame());
}

void WindowTest::Close()
{
    Frame().Close(true);
    Window = nullptr; // the frame destroys itself
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle(); // deletes the destroyed frame
    // The worker closes the device after the window has gone.
    EXPECT_TRUE(zidovizez::DeviceWorker::AllStopped(std::chrono::seconds(10))) << "the device worker did not end";
}

std::size_t FrameTest::AttachModel5318(const std::u16string &serial)
{
    return Sim->Attach(SimulatedModel5318(VendorId, ProductId, serial));
}

bool WindowTest::WaitFor(const std::function<bool()> &done, int timeoutMs)
{
    // wxMSW dispatches window messages (a timer's among them) only while an
    // event loop is active; the tests run none of their own.
    std::unique_ptr<wxGUIEventLoop> loop;
    std::unique_ptr<wxEventLoopActivator> active;
    if (!wxEventLoopBase::GetActive()) {
        loop = std::make_unique<wxGUIEventLoop>();
        active = std::make_unique<wxEventLoopActivator>(loop.get());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        wxYield();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string Hex(const ConfigurationReport &report)
{
    std::string text;
    for (std::uint8_t byte : report) {
        char part[4];
        std::snprintf(part, sizeof part, "%02x ", byte);
        text += part;
    }
    return text;
}
