// The events a user's actions raise, sent through the window's own event
// table. Shared by the window tests and the fuzzer, so it needs no test
// framework.
#pragma once

#include "ZidovizezFrm.h"

#include <wx/app.h>
#include <wx/choice.h>
#include <wx/event.h>

#include <chrono>
#include <thread>

namespace frame_events {

inline void Activate(ZidovizezFrm &frame, bool active)
{
    wxActivateEvent event(wxEVT_ACTIVATE, active, frame.GetId());
    event.SetEventObject(&frame);
    frame.ProcessWindowEvent(event);
}

// As from the button: the event starts at the button and reaches the frame.
inline void Repeat(ZidovizezFrm &frame)
{
    wxWindow *button = frame.FindWindow(ZidovizezFrm::ID_WXBUTTON1);
    wxCommandEvent event(wxEVT_BUTTON, ZidovizezFrm::ID_WXBUTTON1);
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

// As the toolkit does: the list shows the item, then tells its parent.
inline void Pick(wxChoice &list, int index)
{
    list.SetSelection(index);
    wxCommandEvent event(wxEVT_CHOICE, list.GetId());
    event.SetEventObject(&list);
    event.SetInt(index);
    event.SetString(list.GetString(index));
    list.ProcessWindowEvent(event);
}

// Lets the window's device worker answer everything asked of it and shows
// the outcomes, as the window's main loop would: for devices that answer
// (a held call would keep this waiting).
inline void Settle(ZidovizezFrm &frame)
{
    for (;;) {
        wxTheApp->ProcessPendingEvents();
        if (frame.PendingDeviceCalls() == 0)
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

} // namespace frame_events
