// The toolkit's floor: a frame of the utility's size with no controls,
// reporting once it has been activated and is idle. With the argument "label"
// the frame holds one line of text: the floor of any window that shows text,
// which must load fonts first.
#include "startup_probe.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/stattext.h>

class BareProbeApp : public wxApp {
public:
    bool OnInit() override
    {
        auto *frame = new wxFrame(nullptr, 1, wxT("Bare frame"), wxDefaultPosition, wxSize(328, 387),
                                  wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX);
        if (argc > 1 && argv[1] == wxT("label"))
            new wxStaticText(frame, wxID_ANY, wxT("Model 5318"), wxPoint(8, 8));
        frame->Bind(wxEVT_ACTIVATE, [this](wxActivateEvent &event) {
            Activated = true;
            event.Skip();
        });
        SetTopWindow(frame);
        frame->Show();
        Bind(wxEVT_IDLE, &BareProbeApp::OnIdle, this);
        return true;
    }

private:
    void OnIdle(wxIdleEvent &event)
    {
        event.Skip();
        if (Reported || !Activated)
            return;
        Reported = true;
        ReportReady();
        ExitMainLoop();
    }

    bool Activated = false;
    bool Reported = false;
};

wxIMPLEMENT_APP(BareProbeApp);
