// The utility as it starts for a user (demo back end: one device attached),
// reporting once the first scan has run and the window is idle.
#include "ZidovizezApp.h"
#include "startup_probe.h"

#include "link_state.h"

class UtilityProbeApp : public ZidovizezFrmApp {
public:
    bool OnInit() override
    {
        if (!ZidovizezFrmApp::OnInit())
            return false;
        Bind(wxEVT_IDLE, &UtilityProbeApp::OnIdle, this);
        return true;
    }

private:
    void OnIdle(wxIdleEvent &event)
    {
        event.Skip();
        if (Reported || !zidovizez::Link.InitFlag)
            return;
        Reported = true;
        ReportReady();
        ExitMainLoop();
    }

    bool Reported = false;
};

wxIMPLEMENT_APP(UtilityProbeApp);
