// The toolkit's floors: a frame of the utility's size reporting once it has
// been activated and is idle. Without an argument it holds no controls; with
// "label" one line of text (the floor of any window that shows text, which
// must load fonts first); with "controls" the utility's sixteen controls at
// their places, as plain toolkit controls with no device code behind them:
// the floor that matters, since everything above it is the program's own.
#include "startup_probe.h"

#include <wx/animate.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

namespace {
void AddTheUtilitysControls(wxFrame *frame)
{
    const wxString ratios[] = {wxT("1 : 1"), wxT("1 : 2"), wxT("1 : 3"), wxT("1 : 4")};
    wxArrayString pulseWidths;
    for (int ms = 30; ms <= 120; ms += 5)
        pulseWidths.Add(wxString::Format(wxT("%3d ms"), ms));
    (new wxChoice(frame, 1017, wxPoint(163, 298), wxSize(68, 23), 4, ratios))->SetSelection(wxNOT_FOUND);
    new wxStaticText(frame, 1015, wxT("Encoder Ratio"), wxPoint(79, 300));
    new wxStaticText(frame, 1014, wxT("WxStaticText9"), wxPoint(123, 102));
    new wxStaticText(frame, 1013, wxT("WxStaticText8"), wxPoint(123, 79));
    new wxStaticText(frame, 1012, wxT("WxStaticText7"), wxPoint(123, 56));
    new wxStaticText(frame, 1011, wxT("WxStaticText6"), wxPoint(123, 33));
    new wxStaticText(frame, 1009, wxT("Pulse width"), wxPoint(79, 273));
    (new wxChoice(frame, 1008, wxPoint(163, 270), wxSize(68, 23), pulseWidths))->SetSelection(wxNOT_FOUND);
    new wxStaticBox(frame, 1010, wxEmptyString, wxPoint(8, 235), wxSize(306, 114));
    new wxButton(frame, 1007, wxT("Repeat"), wxPoint(238, 90), wxSize(59, 25));
    new wxStaticText(frame, 1006, wxT("Version"), wxPoint(29, 102));
    new wxStaticText(frame, 1005, wxT("Serial number"), wxPoint(29, 79));
    new wxStaticText(frame, 1004, wxT("Manufacturer"), wxPoint(29, 56));
    new wxStaticText(frame, 1003, wxT("Product"), wxPoint(29, 33));
    new wxStaticBox(frame, 1001, wxT("Device details"), wxPoint(8, 6), wxSize(305, 129));
    (new wxAnimationCtrl(frame, 1002, wxNullAnimation, wxPoint(9, 144), wxSize(303, 88)))->Disable();
}
} // namespace

class BareProbeApp : public wxApp {
public:
    bool OnInit() override
    {
        auto *frame = new wxFrame(nullptr, 1, wxT("Bare frame"), wxDefaultPosition, wxSize(328, 387),
                                  wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX);
        if (argc > 1 && argv[1] == wxT("label"))
            new wxStaticText(frame, wxID_ANY, wxT("Model 5318"), wxPoint(8, 8));
        if (argc > 1 && argv[1] == wxT("controls"))
            AddTheUtilitysControls(frame);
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
