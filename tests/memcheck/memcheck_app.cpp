// The utility on the demo back end, for the memory check: at exit it prints
// what the session did to the simulated device, so the check can tell that the
// scripted clicks reached the handlers.
#include "ZidovizezApp.h"

#include "hid_services.h"
#include "simulated/hid_services.h"

#include <cstdio>

class MemcheckApp : public ZidovizezFrmApp {
public:
    int OnExit() override
    {
        if (auto *simulated = dynamic_cast<zidovizez::SimulatedHidServices *>(&zidovizez::Services())) {
            const zidovizez::SimulatedLedger &ledger = simulated->Ledger();
            std::printf("session: scans=%zu reads=%zu writes=%zu handles_open=%zu balanced=%d\n",
                        ledger.Count("SetupDiGetClassDevsW"), ledger.Count("HidD_GetFeature"),
                        ledger.Count("HidD_SetFeature"), ledger.OpenHandles.size(), ledger.Balanced() ? 1 : 0);
            std::fflush(stdout);
        }
        return ZidovizezFrmApp::OnExit();
    }
};

wxIMPLEMENT_APP(MemcheckApp);
