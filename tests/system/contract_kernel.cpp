#include "hid_services_contract.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace zidovizez::testing {

// Either factory returns null with a reason when its kernel support is missing.
INSTANTIATE_TEST_SUITE_P(Backends, HidServicesContract,
                         ::testing::Values(Backend{"kernel", MakeKernelController},
                                           Backend{"usb", MakeUsbController}), BackendName);

namespace {

// The system call a thread of this process is in, by number; -1 when none.
long SyscallOf(pid_t thread)
{
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    std::string first;
    file >> first;
    return first == "running" || first.empty() ? -1 : std::stol(first);
}

// Waits (a while at most) until the thread is in that system call.
bool AwaitSyscall(const std::atomic<pid_t> &thread, long call)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!(thread && SyscallOf(thread) == call)) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

// While one unit's feature request hangs, hidraw makes the open of any other
// node wait for it; a scan meanwhile needs no open, and must not wait.
TEST(KernelBackEnd, AScanDoesNotWaitForAnOpenHeldUpByAnotherUnitsHungRequest)
{
    std::string whyNot;
    const std::unique_ptr<DeviceController> controller = MakeKernelController(whyNot);
    if (!controller)
        GTEST_SKIP() << whyNot;
    HidServices &hid = controller->Services();
    TestDevice hung;
    hung.SerialNumber = "Z5318-HUNG";
    hung.HoldsRead = true;
    const int hungUnit = controller->Plug(hung);
    TestDevice healthy;
    healthy.SerialNumber = "Z5318-HEALTHY";
    controller->Plug(healthy);
    const std::vector<std::u16string> paths = MatchingPaths(hid); // in the order they were plugged
    ASSERT_EQ(paths.size(), 2u);

    std::atomic<pid_t> reader{0}, opener{0};
    std::atomic<bool> opened{false};
    FileHandle hungHandle = Open(hid, paths[0]);
    ASSERT_NE(hungHandle, InvalidHandleValue);
    FileHandle healthyHandle = InvalidHandleValue;
    std::thread reading([&] {
        reader = static_cast<pid_t>(syscall(SYS_gettid));
        ConfigurationReport report{};
        hid.HidD_GetFeature(hungHandle, report.data(), static_cast<std::uint32_t>(report.size()));
    });
    ASSERT_TRUE(AwaitSyscall(reader, SYS_ioctl));
    std::thread opening([&] {
        opener = static_cast<pid_t>(syscall(SYS_gettid));
        healthyHandle = Open(hid, paths[1]);
        opened = true;
    });
    const bool openWaits = AwaitSyscall(opener, SYS_openat);
    const std::size_t found = openWaits ? MatchingPaths(hid).size() : 0;
    const bool openedBeforeTheScanEnded = opened;
    controller->Release(hungUnit);
    reading.join();
    opening.join();
    hid.CloseHandle(hungHandle);
    if (healthyHandle != InvalidHandleValue)
        hid.CloseHandle(healthyHandle);
    ASSERT_TRUE(openWaits) << "the open never waited in the kernel";
    EXPECT_EQ(found, 2u);
    EXPECT_FALSE(openedBeforeTheScanEnded) << "the scan waited for the open";
}

} // namespace zidovizez::testing
