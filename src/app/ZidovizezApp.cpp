#include "ZidovizezApp.h"

#include "ZidovizezFrm.h"
#include "languages.h"

bool ZidovizezFrmApp::OnInit()
{
    // No command line or settings: the utility is given nothing at start but
    // the user's language.
    UseUserLanguage();
    ZidovizezFrm *frame = new ZidovizezFrm(nullptr);
    SetTopWindow(frame);
    frame->Show();
    return true;
}

int ZidovizezFrmApp::OnExit()
{
    return 0;
}
