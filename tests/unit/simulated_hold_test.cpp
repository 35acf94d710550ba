// What the threaded tests rely on: a held call waits without stopping the
// back end, and ends in the way its device decides.
#include "configuration_report.h"
#include "device_match.h"
#include "simulated/hid_services.h"

#include <gtest/gtest.h>

#include <future>

using namespace zidovizez;

namespace {

// Two devices on one simulated back end. Sim is declared first because members are initialised in
// declaration order and both Attach calls run on it; the ids they return are what Open, Device and
// WithDevice are given.
struct HeldRead {
    SimulatedHidServices Sim;
    std::size_t Hung = Sim.Attach(SimulatedModel5318(VendorId, ProductId, u"hung"));
    std::size_t Healthy = Sim.Attach(SimulatedModel5318(VendorId, ProductId, u"healthy"));

    FileHandle Open(std::size_t id)
    {
        // The id becomes a single digit, so id 1 gives /sim/hid1# and then the match text; this
        // holds for ids 0 to 9 only.
        const std::u16string path = u"/sim/hid" + std::u16string(1, char16_t(u'0' + id)) + u"#" +
                                    DeviceMatchText(VendorId, ProductId);
        return Sim.CreateFileW(path.c_str(), GenericRead | GenericWrite, 0, OpenExisting, 0);
    }
};

struct ReadOutcome {
    bool Read = false;
    ServiceError Error = ServiceError::None;
    ConfigurationReport Report{};
};

ReadOutcome ReadOn(HidServices &hid, FileHandle handle)
{
    ReadOutcome outcome;
    outcome.Read = hid.HidD_GetFeature(handle, outcome.Report.data(), ConfigurationReportSize);
    outcome.Error = hid.LastError(); // this thread's, whatever other threads' calls did
    return outcome;
}

} // namespace

TEST(SimulatedHold, HeldReadLeavesOtherDevicesAndTheTestFreeThenEndsAsTheDeviceDecides)
{
    enum class End { Released, Detached, NeverAnswered };
    for (const End end : {End::Released, End::Detached, End::NeverAnswered}) {
        SCOPED_TRACE(static_cast<int>(end));
        HeldRead devices;
        const FileHandle hung = devices.Open(devices.Hung);
        const FileHandle healthy = devices.Open(devices.Healthy);
        ASSERT_NE(hung, InvalidHandleValue);
        // Only NeverAnswered gets a time limit, 20 ms, after which its read fails; the other two
        // wait until the test releases the hold or detaches the device.
        auto hold = end == End::NeverAnswered ? std::make_shared<SimulatedHold>(std::chrono::milliseconds(20))
                                              : std::make_shared<SimulatedHold>();
        devices.Sim.Device(devices.Hung).Faults.ReadHold = hold;

        // launch::async forces a second thread. A deferred read would not begin before get(), so
        // WaitForCalls(1) below would wait for a call that had not been made.
        auto pending = std::async(std::launch::async, [&] { return ReadOn(devices.Sim, hung); });
        if (end != End::NeverAnswered) {
            ASSERT_TRUE(hold->WaitForCalls(1));
            // While it waits: the other device answers, its write and the
            // ledger are the test's to see, and the held device can change.
            EXPECT_TRUE(ReadOn(devices.Sim, healthy).Read);
            // The held read and the healthy one make 2: a call is in the ledger while it is still
            // waiting.
            EXPECT_EQ(devices.Sim.Ledger().Count("HidD_GetFeature"), 2u);
            // Byte 1 changes after the read began, so the 80 checked after a release shows that
            // the report is taken when the hold ends, not when the call starts.
            devices.Sim.WithDevice(devices.Hung, [](SimulatedDevice &device) { device.Report[1] = 80; });
            EXPECT_EQ(hold->Waiting(), 1u);
        }
        if (end == End::Released)
            hold->Release();
        if (end == End::Detached)
            devices.Sim.Detach(devices.Hung);
        const ReadOutcome outcome = pending.get();

        switch (end) {
        case End::Released:
            ASSERT_TRUE(outcome.Read);
            EXPECT_EQ(outcome.Report[1], 80); // what the device holds when it answers
            break;
        case End::Detached:
            EXPECT_FALSE(outcome.Read);
            EXPECT_EQ(outcome.Error, ServiceError::NotFound);
            break;
        case End::NeverAnswered:
            EXPECT_FALSE(outcome.Read);
            EXPECT_EQ(outcome.Error, ServiceError::Io);
            break;
        }
        EXPECT_EQ(hold->Waiting(), 0u);
        devices.Sim.CloseHandle(hung);
        devices.Sim.CloseHandle(healthy);
        // Each open has its close by now, also for the handle whose device was detached.
        EXPECT_TRUE(devices.Sim.Ledger().Balanced());
    }
}
