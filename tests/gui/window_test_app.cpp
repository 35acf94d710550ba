// The window's test build: the real window (and on Windows its resources) on
// the simulated back end with the demo's Model 5318. At exit it prints every
// report the device received, how many scans ran and whether every handle and
// set was released, so a script driving the window with real input
// (keyboard_only.sh, window_under_wine.sh) can check where its keys went.
#include "ZidovizezApp.h"

#include "device_match.h"
#include "hid_services.h"
#include "simulated/hid_services.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

class WindowTestApp : public ZidovizezFrmApp {
public:
    // ZIDOVIZEZ_TEST_READ_NEVER_ANSWERS set: the device never answers a
    // feature read, not even with the kernel's time-out, and "read held" is
    // printed once the window's read waits on it (close_while_held.sh).
    // ZIDOVIZEZ_TEST_UNIT=none: no unit is attached; =denied: the unit is
    // /dev/hidraw0, which this account may not open.
    bool OnInit() override
    {
        const char *unit = std::getenv("ZIDOVIZEZ_TEST_UNIT");
        if (auto *simulated = dynamic_cast<zidovizez::SimulatedHidServices *>(&zidovizez::Services()); simulated && unit) {
            for (std::size_t id = 0; id < simulated->DeviceCount(); ++id) {
                zidovizez::SimulatedDevice &device = simulated->Device(id);
                if (device.VendorId != zidovizez::VendorId || device.ProductId != zidovizez::ProductId)
                    continue;
                if (std::string(unit) == "none")
                    device.Attached = false;
                if (std::string(unit) == "denied") {
                    device.Paths = {u"/dev/hidraw0#" + zidovizez::DeviceMatchText()};
                    device.Faults.OpenFails = true;
                }
            }
        }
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
