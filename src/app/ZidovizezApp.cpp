#include "ZidovizezApp.h"

#include "ZidovizezFrm.h"
#include "device_worker.h"
#include "languages.h"

#include <cstdio>
#include <cstdlib>

namespace {
// Long enough for the window's worker to close the device after the window
// has gone, even under a memory checker; a device call that hangs is not
// waited for.
constexpr std::chrono::milliseconds WorkerExitWait{500};
} // namespace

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

// The window has gone. A device worker still in a call (a device that does
// not answer holds it up to the kernel's 5 s) would wake to find the
// services and buffers it uses destroyed by the exit, so the process ends
// here without running destructors; the system closes the device.
int ZidovizezFrmApp::OnRun()
{
    const int status = wxApp::OnRun();
    if (!zidovizez::DeviceWorker::AllStopped(WorkerExitWait)) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

int ZidovizezFrmApp::OnExit()
{
    return 0;
}
