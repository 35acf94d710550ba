// What a scan and a pick cost with the simulated back end: the scan's time per
// interface as their number grows (one of them the device), and the service
// calls one pick makes. Needs a display (scripts/headless): the pick goes
// through the window, whose device worker makes the calls.
#include "ZidovizezFrm.h"

#include "device_match.h"
#include "link_state.h"
#include "simulated/hid_services.h"

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/init.h>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace zidovizez;

namespace {

ZidovizezFrm *Frame = nullptr;

// interfaces - 1 other HID devices (keyboards, mice...) and the device last.
SimulatedHidServices &InstallDevices(int interfaces)
{
    auto services = std::make_unique<SimulatedHidServices>();
    SimulatedHidServices &simulated = *services;
    for (int i = 0; i + 1 < interfaces; ++i) {
        SimulatedDevice other;
        other.VendorId = 0x046d;
        other.ProductId = static_cast<std::uint16_t>(0xc000 + i % 0x1000);
        other.Manufacturer = u"Logitech";
        other.Product = u"USB Receiver";
        simulated.Attach(other);
    }
    simulated.Attach(SimulatedModel5318(VendorId, ProductId));
    InstallServices(std::move(services));
    Link = LinkState{};
    return simulated;
}

void BM_Scan(benchmark::State &state)
{
    const int interfaces = static_cast<int>(state.range(0));
    SimulatedHidServices &simulated = InstallDevices(interfaces);
    // The ledger keeps every call; emptied now and then, off the clock.
    const int scansPerClear = std::max(1, 100000 / interfaces);
    int scans = 0;
    for (auto _ : state) {
        HIDInit();
        if (++scans % scansPerClear == 0) {
            state.PauseTiming();
            simulated.ClearLedger();
            state.ResumeTiming();
        }
    }
    if (Link.MemberHit != 1)
        state.SkipWithError("the scan did not find the device");
    CloseDevice();
    state.counters["interfaces"] = interfaces;
    state.counters["per_interface"] =
        benchmark::Counter(interfaces, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Scan)->Arg(1)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void Pick(int index)
{
    wxChoice *list = dynamic_cast<wxChoice *>(wxWindow::FindWindowById(ZidovizezFrm::ID_WXCHOICE1, Frame));
    list->SetSelection(index);
    wxCommandEvent event(wxEVT_CHOICE, ZidovizezFrm::ID_WXCHOICE1);
    event.SetInt(index);
    event.SetEventObject(list);
    Frame->ProcessWindowEvent(event);
    // The worker's answer, shown.
    while (Frame->PendingDeviceCalls() > 0)
        wxTheApp->ProcessPendingEvents();
}

// The service calls of one pick, counted: one write, and a read before it only
// while no read of the open device has succeeded.
void BM_PickServiceCalls(benchmark::State &state)
{
    const bool readDone = state.range(0) != 0;
    SimulatedHidServices &simulated = InstallDevices(2);
    std::size_t calls = 0, reads = 0, writes = 0, picks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        HIDInit();
        if (readDone)
            ReadConfiguration();
        simulated.ClearLedger();
        state.ResumeTiming();
        Pick(static_cast<int>(picks % PulseWidthCount));
        state.PauseTiming();
        calls += simulated.Ledger().Calls.size();
        reads += simulated.Ledger().Count("HidD_GetFeature");
        writes += simulated.Ledger().Count("HidD_SetFeature");
        ++picks;
        state.ResumeTiming();
    }
    CloseDevice();
    state.counters["calls_per_pick"] = double(calls) / double(picks);
    state.counters["reads_per_pick"] = double(reads) / double(picks);
    state.counters["writes_per_pick"] = double(writes) / double(picks);
}
BENCHMARK(BM_PickServiceCalls)->ArgName("read_done")->Arg(1)->Arg(0)->Iterations(200);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    int toolkitArgc = 1;
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(toolkitArgc, argv)) {
        std::fprintf(stderr, "cannot start the toolkit (is there a display?)\n");
        return 1;
    }
    Frame = new ZidovizezFrm(nullptr);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Frame->Destroy();
    InstallServices(nullptr);
    wxEntryCleanup();
    return 0;
}
