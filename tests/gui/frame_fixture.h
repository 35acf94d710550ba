// A fresh window over simulated devices, with the means to send it the events
// a user's actions raise.
#pragma once

#include "ZidovizezFrm.h"
#include "link_state.h"
#include "simulated/hid_services.h"

#include <gtest/gtest.h>

#include <wx/choice.h>
#include <wx/stattext.h>

#include <functional>
#include <string>

// Drives a fresh window: its controls, and the events a user's actions raise.
class WindowTest : public ::testing::Test {
protected:
    // Closes the window if the test left it open.
    void TearDown() override;

    // Builds the window (not shown, so no window manager activates it behind
    // the test's back).
    ZidovizezFrm &Frame();
    wxChoice &PulseWidthList() { return Choice(ZidovizezFrm::ID_WXCHOICE1); }
    wxChoice &RatioList() { return Choice(ZidovizezFrm::ID_WXCHOICE2); }
    wxChoice &Choice(int id);
    std::string Label(int id);
    // Product, manufacturer, serial number, version.
    std::vector<std::string> Details();

    // Events through the frame's own event table, each followed by the
    // device's answers to what it asked for (frame_events has the bare
    // events, for tests that hold the device's answer).
    void Activate(bool active = true);
    void Repeat();
    void Pick(wxChoice &list, int index);
    // Closes the window and waits for its device worker to end.
    void Close();

    // Whether the device has answered everything the window asked of it.
    bool Answered() { return Frame().PendingDeviceCalls() == 0; }

    // Runs the event loop until done() holds or the time-out passes.
    static bool WaitFor(const std::function<bool()> &done, int timeoutMs = 5000);

    ZidovizezFrm *Window = nullptr;
};

// The window over simulated devices.
class FrameTest : public WindowTest {
protected:
    void SetUp() override;
    // Closes the window and checks that nothing was left open or half-examined.
    void TearDown() override;

    std::size_t AttachModel5318(const std::u16string &serial = u"Z5318-000142");

    zidovizez::SimulatedHidServices *Sim = nullptr;
};

// The 9 bytes of a report, for readable failure messages.
std::string Hex(const zidovizez::ConfigurationReport &report);
