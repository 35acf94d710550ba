#include "ZidovizezApp.h"

#include "ZidovizezFrm.h"

bool ZidovizezFrmApp::OnInit()
{
    // No command line, locale or settings: the utility is given nothing at start.
    ZidovizezFrm *frame = new ZidovizezFrm(nullptr);
    SetTopWindow(frame);
    frame->Show();
    return true;
}

int ZidovizezFrmApp::OnExit()
{
    return 0;
}
