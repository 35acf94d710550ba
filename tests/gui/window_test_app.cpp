// The window's test build: the real window (and on Windows its resources) on
// the simulated back end with the demo's Model 5318. At exit it prints every
// report the device received, how many scans ran and whether every handle and
// set was released, so a script driving the window with real input
// (keyboard_only.sh, window_under_wine.sh) can check where its keys went.
#include "ZidovizezApp.h"

#include "hid_services.h"
#include "simulated/hid_services.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

class WindowTestApp : public ZidovizezFrmApp {
public:
    // ZIDOVIZEZ_TEST_READ_NEVER_ANSWERS set: the device never answers a
    // feature read, not even with the kernel's time-out, and "read held" is
    // printed once the window's read waits on it (close_while_held.sh).
    bool OnInit() override
    {
        if (std::getenv("ZIDOVIZEZ_TEST_READ_NEVER_ANSWERS")) {
            if (auto *simulated = dynamic_cast<zidovizez::SimulatedHidServices *>(&zidovizez::Services())) {
                auto hold = std::make_shared<zidovizez::SimulatedHold>();
                for (std::size_t id = 0; id < simulated->DeviceCount(); ++id)
                    simulated->Device(id).Faults.ReadHold = hold;
                std::thread([hold] {
                    if (hold->WaitForCalls(1, std::chrono::seconds(60))) {
                        std::printf("read held\n");
                        std::fflush(stdout);
                    }
                }).detach();
            }
        }
        return ZidovizezFrmApp::OnInit();
    }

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
