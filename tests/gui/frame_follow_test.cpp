// The window follows its device: a matching device that arrives, or the one
// open that leaves, makes it scan as Repeat does once the news settles.
#include "frame_fixture.h"

#include "device_events.h"
#include "link_state.h"

#include <wx/app.h>

#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <dbt.h>
#include <cstring>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>

namespace {
// How far the test has set the wall clock back or forward, as time
// synchronisation or daylight saving would (the toolkit's wall-clock time
// comes from gettimeofday).
std::atomic<long long> WallClockStepUs{0};
} // namespace

extern "C" int gettimeofday(struct timeval *__restrict tv, void *__restrict tz) noexcept
{
    using Call = int (*)(struct timeval *, void *);
    static const Call real = reinterpret_cast<Call>(dlsym(RTLD_NEXT, "gettimeofday"));
    const int result = real(tv, tz);
    if (result == 0) {
        const long long us = tv->tv_sec * 1000000LL + tv->tv_usec + WallClockStepUs.load();
        tv->tv_sec = static_cast<time_t>(us / 1000000);
        tv->tv_usec = static_cast<suseconds_t>(us % 1000000);
    }
    return result;
}
#endif

using namespace zidovizez;

namespace {

DeviceChanges Arrived(const std::string &node)
{
    DeviceChanges changes;
    changes.Arrived.push_back(node);
    return changes;
}

// Linux names the node, Windows the whole interface path.
DeviceChanges Left(const std::string &node)
{
    DeviceChanges changes;
#ifdef _WIN32
    changes.Left.push_back(node + "#vid_1209&pid_5318");
#else
    changes.Left.push_back(node);
#endif
    return changes;
}

const std::vector<std::string> NoDevices{"no devices", "---", "---", "---"};

class FollowTest : public FrameTest {
protected:
    std::size_t Scans() const { return Sim->Ledger().Count("SetupDiGetClassDevsW"); }
    // Runs the event loop for a while: what the window does on its own.
    void Idle(int ms = 400)
    {
        WaitFor([] { return false; }, ms);
    }
};

TEST_F(FollowTest, ShowsADevicePluggedInLaterAndNoDevicesWhenItLeaves)
{
    Activate();
    EXPECT_EQ(Details(), NoDevices);
    const std::size_t id = AttachModel5318();
    Frame().DevicesChanged(Arrived("/sim/hid0"));
    EXPECT_TRUE(WaitFor([&] { return Details()[0] == "Model 5318" && Answered(); }, 2000));
    EXPECT_EQ(PulseWidthList().GetStringSelection(), "  50 ms");
    EXPECT_EQ(Scans(), 2u);

    Sim->Detach(id);
    Frame().DevicesChanged(Left("/sim/hid0"));
    EXPECT_TRUE(WaitFor([&] { return Details() == NoDevices && Answered(); }, 2000));
    EXPECT_EQ(PulseWidthList().GetSelection(), wxNOT_FOUND);

    // Back again: shown, and a pick writes it.
    const std::size_t again = AttachModel5318(u"AGAIN");
    Frame().DevicesChanged(Arrived("/sim/hid1"));
    EXPECT_TRUE(WaitFor([&] { return Details()[2] == "AGAIN" && Answered(); }, 2000));
    Pick(RatioList(), 2);
    EXPECT_EQ(Sim->Device(again).Writes.size(), 1u);
}

TEST_F(FollowTest, ABurstIsOneScan)
{
    Activate();
    for (int i = 0; i < 8; ++i) {
        AttachModel5318(u"S" + std::u16string(1, char16_t(u'0' + i)));
        Frame().DevicesChanged(Arrived("/sim/hid" + std::to_string(i)));
    }
    EXPECT_TRUE(WaitFor([&] { return Details()[2] == "S7" && Answered(); }, 2000)) << "the last match wins";
    Idle();
    EXPECT_EQ(Scans(), 2u);
}

TEST_F(FollowTest, NewsThatDoesNotConcernTheWindowScansNothing)
{
    // Before the first activation nothing is scanned, as at start.
    AttachModel5318();
    Frame().DevicesChanged(Arrived("/sim/hid0"));
    Idle();
    EXPECT_EQ(Scans(), 0u);

    Activate();
    // Another matching device leaving, nothing at all, the open one staying.
    for (const DeviceChanges &changes : {Left("/sim/hid7"), DeviceChanges{}, Left("/sim/hid00")})
        Frame().DevicesChanged(changes);
    Idle();
    EXPECT_EQ(Scans(), 1u);

    // Lost events: anything may have changed.
    DeviceChanges lost;
    lost.Lost = true;
    Frame().DevicesChanged(lost);
    EXPECT_TRUE(WaitFor([&] { return Scans() == 2u; }, 2000));
}

#ifndef _WIN32
// Only the burst's own length may end a burst that never settles: the wall
// clock set back an hour in the middle of it changes nothing.
TEST_F(FollowTest, ABurstThatNeverSettlesIsScannedThoughTheWallClockIsSetBack)
{
    Activate();
    AttachModel5318();
    Frame().DevicesChanged(Arrived("/sim/hid0"));
    WallClockStepUs = -3600LL * 1000000;
    // News comes faster than the quiet time, for three times the longest burst.
    bool scanned = false;
    for (int i = 0; i < 60 && !scanned; ++i) {
        Frame().DevicesChanged(Arrived("/sim/hid0"));
        scanned = WaitFor([&] { return Scans() == 2u; }, 50);
    }
    WallClockStepUs = 0;
    EXPECT_TRUE(scanned) << "the burst held the scan back";
    EXPECT_TRUE(WaitFor([&] { return Details()[0] == "Model 5318" && Answered(); }, 2000));
}

// The source's descriptor as the main loop watches it: news arrives while
// the test does nothing but run the loop.
class PipeSource : public DeviceEventSource {
public:
    explicit PipeSource(int &writeEnd)
    {
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0)
            writeEnd = ends[1];
    }
    ~PipeSource() override
    {
        for (int fd : ends)
            close(fd);
    }
    bool Start(std::string &) override { return true; }
    EventSignal Signal() const override
    {
        EventSignal signal;
        signal.Descriptor = ends[0];
        return signal;
    }
    DeviceChanges Take() override
    {
        DeviceChanges changes;
        char node;
        while (read(ends[0], &node, 1) == 1)
            changes.Arrived.push_back("/sim/hid" + std::string(1, node));
        return changes;
    }

private:
    int ends[2] = {-1, -1};
};

TEST_F(FollowTest, TheMainLoopWatchesTheSource)
{
    int writeEnd = -1;
    auto source = std::make_unique<PipeSource>(writeEnd);
    Frame().FollowDevices(std::make_unique<DeviceFollower>(
        &Frame(), [this](const DeviceChanges &changes) { Frame().DevicesChanged(changes); }, std::move(source)));
    Activate();
    AttachModel5318(u"LATER");
    ASSERT_EQ(write(writeEnd, "0", 1), 1);
    EXPECT_TRUE(WaitFor([&] { return Details()[2] == "LATER" && Answered(); }, 2000));
}
#else
// The notification as Windows sends it: a WM_DEVICECHANGE to the window,
// handled between its other messages.
TEST_F(FollowTest, TheWindowHearsOfArrivalsAsWindowMessages)
{
    Frame().FollowDevices(std::make_unique<DeviceFollower>(
        &Frame(), [this](const DeviceChanges &changes) { Frame().DevicesChanged(changes); }));
    Activate();
    AttachModel5318(u"LATER");
    const std::wstring path = L"\\\\?\\HID#VID_1209&PID_5318#7&11&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    std::vector<std::uint8_t> record(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) +
                                     (path.size() + 1) * sizeof(wchar_t));
    auto *news = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W *>(record.data());
    news->dbcc_size = static_cast<DWORD>(record.size());
    news->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    std::memcpy(news->dbcc_name, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    SendMessageW(static_cast<HWND>(Frame().GetHWND()), WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                 reinterpret_cast<LPARAM>(record.data()));
    EXPECT_TRUE(WaitFor([&] { return Details()[2] == "LATER" && Answered(); }, 2000));
}
#endif

} // namespace
