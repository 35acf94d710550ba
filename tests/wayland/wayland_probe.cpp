// The utility on the demo back end, telling the Wayland session test
// (session.sh) what it cannot see from outside a nested compositor: the
// window's client area, layout scale and labels after each activation, where the pointer is
// in client coordinates, where the title bar's close button lies, and at exit
// every report the simulated device received.
#include "ZidovizezApp.h"
#include "ZidovizezFrm.h"

#include "simulated/hid_services.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <gtk/gtk.h>

#include <cstdio>

namespace {
void Say(const wxString &line)
{
    // Flushed line by line, since stdout into a pipe is block-buffered and a reader would
    // otherwise wait for lines already printed.
    std::printf("%s\n", line.utf8_str().data());
    std::fflush(stdout);
}

wxString LabelOf(wxWindow *frame, int id)
{
    // A choice answers with its selected entry, which is empty when nothing is selected; an id
    // that no control has gives "?".
    wxWindow *control = frame->FindWindow(id);
    if (auto *list = dynamic_cast<wxChoice *>(control))
        return list->GetStringSelection();
    return control ? control->GetLabel() : wxString("?");
}

// Searches depth first and returns the first button with the "close" style class, or null. The
// widget still belongs to its container, so the caller must not release it.
GtkWidget *FindCloseButton(GtkWidget *widget)
{
    if (GTK_IS_BUTTON(widget) && gtk_style_context_has_class(gtk_widget_get_style_context(widget), "close"))
        return widget;
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    // The list's address is passed because the first append changes its head. forall also visits
    // internal children, such as a header bar's own buttons, which foreach would leave out.
    GList *children = nullptr;
    gtk_container_forall(GTK_CONTAINER(widget), [](GtkWidget *child, gpointer list) {
        *static_cast<GList **>(list) = g_list_append(*static_cast<GList **>(list), child);
    }, &children);
    GtkWidget *found = nullptr;
    for (GList *child = children; child && !found; child = child->next)
        found = FindCloseButton(GTK_WIDGET(child->data));
    // Frees the links only; the widgets in them are not owned here.
    g_list_free(children);
    return found;
}
} // namespace

class WaylandProbeApp : public ZidovizezFrmApp {
public:
    bool OnInit() override
    {
        if (!ZidovizezFrmApp::OnInit())
            return false;
        Frame = GetTopWindow();
        // The report waits until the scan the activation asks for has been
        // answered by the window's device worker and shown.
        Frame->Bind(wxEVT_ACTIVATE, [this](wxActivateEvent &event) {
            // Skip lets the frame's own activation handling run, and CallAfter puts the report
            // behind it. Reported directly, the pending count could be read before the scan was
            // requested.
            event.Skip();
            if (event.GetActive())
                CallAfter(&WaylandProbeApp::ReportWhenAnswered);
        });
        Answered.Bind(wxEVT_TIMER, [this](wxTimerEvent &) { ReportWhenAnswered(); });
        return true;
    }

    // Sees each event ahead of its handlers and returns the base class's verdict, so watching the
    // pointer consumes nothing.
    int FilterEvent(wxEvent &event) override
    {
        if (event.GetEventType() == wxEVT_MOTION && Frame) {
            auto *window = dynamic_cast<wxWindow *>(event.GetEventObject());
            wxPoint at = static_cast<wxMouseEvent &>(event).GetPosition();
            // Adds up positions from the control to the frame: (5,3) inside a child at (100,40)
            // becomes (105,43). A chain that ends without meeting the frame leaves window null and
            // prints nothing.
            for (; window && window != Frame; window = window->GetParent())
                at += window->GetPosition();
            if (window)
                Say(wxString::Format("pointer %d,%d", at.x, at.y));
        }
        return ZidovizezFrmApp::FilterEvent(event);
    }

    int OnExit() override
    {
        // With any other back end the cast gives null and only "exit" is printed.
        if (auto *simulated = dynamic_cast<zidovizez::SimulatedHidServices *>(&zidovizez::Services())) {
            Say(wxString::Format("scans %zu", simulated->Ledger().Count("SetupDiGetClassDevsW")));
            for (std::size_t id = 0; id < simulated->DeviceCount(); ++id)
                for (const zidovizez::ConfigurationReport &report : simulated->Device(id).Writes) {
                    // Each byte brings its own leading space, so a report of 01 A0 prints as
                    // "write 01 a0".
                    wxString bytes;
                    for (std::uint8_t byte : report)
                        bytes += wxString::Format(" %02x", byte);
                    Say("write" + bytes);
                }
        }
        Say("exit");
        return ZidovizezFrmApp::OnExit();
    }

private:
    // Checks again every 20 ms until no device call is pending. A second activation during the
    // wait restarts the same one-shot timer, so both end in one report.
    void ReportWhenAnswered()
    {
        auto *frame = dynamic_cast<ZidovizezFrm *>(Frame);
        if (frame && frame->PendingDeviceCalls() > 0)
            Answered.StartOnce(20);
        else
            ReportWindow();
    }

    void ReportWindow()
    {
        const wxSize client = Frame->GetClientSize();
        Say(wxString::Format("activated client %dx%d", client.x, client.y));
        if (auto *frame = dynamic_cast<ZidovizezFrm *>(Frame))
            Say(wxString::Format("layout-scale %.4f", frame->LayoutScale()));
        if (wxWindow *list = Frame->FindWindow(ZidovizezFrm::ID_WXCHOICE1)) {
            const wxPoint centre = list->GetRect().GetPosition() + list->GetSize() / 2;
            Say(wxString::Format("pulse-list %d,%d", centre.x, centre.y));
        }
        Say("product " + LabelOf(Frame, ZidovizezFrm::ID_WXSTATICTEXT6));
        Say("manufacturer " + LabelOf(Frame, ZidovizezFrm::ID_WXSTATICTEXT7));
        Say("serial " + LabelOf(Frame, ZidovizezFrm::ID_WXSTATICTEXT8));
        Say("version " + LabelOf(Frame, ZidovizezFrm::ID_WXSTATICTEXT9));
        Say("pulse " + LabelOf(Frame, ZidovizezFrm::ID_WXCHOICE1));
        Say("ratio " + LabelOf(Frame, ZidovizezFrm::ID_WXCHOICE2));

        // The close button, in client coordinates by way of the Repeat
        // button, whose client position the layout fixes.
        wxWindow *repeat = Frame->FindWindow(ZidovizezFrm::ID_WXBUTTON1);
        GtkWidget *close = FindCloseButton(Frame->GetHandle());
        int x = 0, y = 0;
        if (repeat && close) {
            GtkAllocation box;
            gtk_widget_get_allocation(close, &box);
            // The translated point is relative to the Repeat button and may be negative, as the
            // title bar lies above it. With Repeat at (200,300), a result of (150,-320) gives
            // (350,-20). If GTK cannot relate the two widgets, the line is left out.
            if (gtk_widget_translate_coordinates(close, repeat->GetHandle(), box.width / 2, box.height / 2, &x, &y))
                Say(wxString::Format("close-button %d,%d", x + repeat->GetPosition().x, y + repeat->GetPosition().y));
        }
    }

    // Not owned; null until the base OnInit has succeeded, which is why FilterEvent tests it.
    wxWindow *Frame = nullptr;
    wxTimer Answered;
};

wxIMPLEMENT_APP(WaylandProbeApp);
