// The window's test build: the real window (and on Windows its resources) on
// the simulated back end with the demo's Model 5318. At exit it prints every
// report the device received, how many scans ran and whether every handle and
// set was released, so a script driving the window with real input
// (keyboard_only.sh, window_under_wine.sh) can check where its keys went.
#include "ZidovizezApp.h"

#include "hid_services.h"
#include "simulated_hid_services.h"

#include <cstdio>

class WindowTestApp : public ZidovizezFrmApp {
public:
    int OnExit() override
    {
        if (auto *simulated = dynamic_cast<zidovizez::SimulatedHidServices *>(&zidovizez::Services())) {
            for (std::size_t id = 0; id < simulated->DeviceCount(); ++id) {
                for (const auto &report : simulated->Device(id).Writes) {
                    std::printf("write");
                    for (const auto byte : report)
                        std::printf(" %02x", static_cast<unsigned>(byte));
                    std::printf("\n");
                }
            }
            std::printf("scans %lu\n", static_cast<unsigned long>(simulated->Ledger().Count("SetupDiGetClassDevsW")));
            std::printf("balanced %d\n", simulated->Ledger().Balanced() ? 1 : 0);
            std::fflush(stdout);
        }
        return ZidovizezFrmApp::OnExit();
    }
};

wxIMPLEMENT_APP(WindowTestApp);
