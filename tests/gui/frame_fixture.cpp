#include "frame_fixture.h"

#include "device_match.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/evtloop.h>
#include <wx/utils.h>

#include <chrono>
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
    if (!Window)
        Window = new ZidovizezFrm(nullptr);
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
    wxActivateEvent event(wxEVT_ACTIVATE, active, Frame().GetId());
    event.SetEventObject(&Frame());
    Frame().ProcessWindowEvent(event);
}

void WindowTest::Repeat()
{
    auto *button = Frame().FindWindow(ZidovizezFrm::ID_WXBUTTON1);
    ASSERT_NE(button, nullptr);
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

void WindowTest::Pick(wxChoice &list, int index)
{
    // As the toolkit does: the list shows the item, then tells its parent.
    list.SetSelection(index);
    wxCommandEvent event(wxEVT_CHOICE, list.GetId());
    event.SetEventObject(&list);
    event.SetInt(index);
    event.SetString(list.GetString(index));
    list.ProcessWindowEvent(event);
}

void WindowTest::Close()
{
    Frame().Close(true);
    Window = nullptr; // the frame destroys itself
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle(); // deletes the destroyed frame
}

std::size_t FrameTest::AttachModel5318(const std::u16string &serial)
{
    return Sim->Attach(SimulatedModel5318(VendorId, ProductId, serial));
}

bool WindowTest::WaitFor(const std::function<bool()> &done, int timeoutMs)
{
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
