// The HID class's arrival and removal notifications, as Windows sends them to
// a window: what a WM_DEVICECHANGE says, and the source with a message-only
// window of its own (the watch's) or the program's window, with the
// registration stood in for.
#include "device_match.h"
#include "windows/device_events.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <dbt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace zidovizez;

namespace {

// A notification record as Windows lays it out: the path runs on past the
// structure's one-character name.
struct Notification {
    // The size is the offset of dbcc_name plus the path and its NUL in wide characters; dbcc_size
    // reports that whole length, so a reader can tell where the record ends.
    explicit Notification(const std::wstring &path, DWORD type = DBT_DEVTYP_DEVICEINTERFACE)
        : bytes(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (path.size() + 1) * sizeof(wchar_t))
    {
        auto *record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W *>(bytes.data());
        record->dbcc_size = static_cast<DWORD>(bytes.size());
        record->dbcc_devicetype = type;
        std::memcpy(record->dbcc_name, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    }
    LPARAM Param() { return reinterpret_cast<LPARAM>(bytes.data()); }
    std::vector<std::uint8_t> bytes;
};

// The ids are in upper case here, although DeviceMatchText writes lower case and PathMatches
// respects case, so ReadDeviceChange has to bridge the difference.
const std::wstring Ours = L"\\\\?\\HID#VID_1209&PID_5318#7&11&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
const std::wstring Keyboard = L"\\\\?\\HID#VID_1D50&PID_6122#7&22&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

TEST(WindowsEventSource, AMessageTellsOfOurInterfacesOnly)
{
    ASSERT_EQ(VendorId, 0x1209);
    // volume carries our own path under another device type, so only the type can be the reason it
    // is turned down.
    Notification ours(Ours), keyboard(Keyboard), volume(Ours, DBT_DEVTYP_VOLUME);
    DeviceChanges changes;
    EXPECT_TRUE(ReadDeviceChange(DBT_DEVICEARRIVAL, ours.Param(), changes));
    EXPECT_TRUE(ReadDeviceChange(DBT_DEVICEREMOVECOMPLETE, ours.Param(), changes));
    EXPECT_FALSE(ReadDeviceChange(DBT_DEVICEARRIVAL, keyboard.Param(), changes));
    EXPECT_FALSE(ReadDeviceChange(DBT_DEVICEARRIVAL, volume.Param(), changes));
    // This event comes with no record: its lParam is 0 and must not be followed.
    EXPECT_FALSE(ReadDeviceChange(DBT_DEVNODES_CHANGED, 0, changes));
    // A query only asks whether removal may go ahead; the device is still there, so it must not
    // count as having left.
    EXPECT_FALSE(ReadDeviceChange(DBT_DEVICEQUERYREMOVE, ours.Param(), changes));
    // A record cut short of its name: nothing is read past its size.
    Notification cut(Ours);
    // The name starts at offset 28, after three DWORDs and a 16-byte GUID, so a size of 20 ends
    // inside the GUID even though the buffer still holds the path.
    reinterpret_cast<DEV_BROADCAST_HDR *>(cut.bytes.data())->dbch_size = 20;
    EXPECT_FALSE(ReadDeviceChange(DBT_DEVICEARRIVAL, cut.Param(), changes));

    // changes was passed to all the calls above, so one entry in each list also shows that the
    // refused messages added nothing.
    ASSERT_EQ(changes.Arrived.size(), 1u);
    ASSERT_EQ(changes.Left.size(), 1u);
    EXPECT_EQ(changes.Arrived[0], std::string(Ours.begin(), Ours.end()));
    EXPECT_FALSE(changes.Lost);
}

TEST(WindowsEventSource, ItsOwnWindowAsksForHidNotificationsAndKeepsWhatTheySay)
{
    void *registeredWindow = nullptr;
    Guid registeredClass;
    int unregistered = 0;
    static int token;
    WindowsNotificationCalls calls;
    calls.Register = [&](void *window, const Guid &interfaceClass) -> void * {
        registeredWindow = window;
        registeredClass = interfaceClass;
        return &token;
    };
    // The comparison adds 1 only for the very pointer Register gave out, so the count of 1 below
    // shows that this registration was given back exactly once.
    calls.Unregister = [&](void *registration) { unregistered += registration == &token; };
    {
        // The inner block ends the source's life before unregistered is checked, as its
        // destruction is what must unregister.
        const auto source = NotificationEventSource(calls);
        std::string problem;
        ASSERT_TRUE(source->Start(problem)) << problem;
        const EventSignal signal = source->Signal();
        EXPECT_EQ(signal.Descriptor, -1);
        EXPECT_EQ(signal.Message, static_cast<unsigned>(WM_DEVICECHANGE));
        ASSERT_NE(signal.Window, nullptr);
        EXPECT_EQ(registeredWindow, signal.Window);
        EXPECT_EQ(std::memcmp(&registeredClass, &HidInterfaceClass, sizeof(Guid)), 0);

        Notification ours(Ours), keyboard(Keyboard);
        auto *window = static_cast<HWND>(signal.Window);
        // SendMessageW returns only after the window procedure has handled the message, so Take
        // can follow without a message loop, and the record is still alive when it is read.
        SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, ours.Param());
        SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, keyboard.Param());
        const DeviceChanges changes = source->Take();
        EXPECT_EQ(changes.Arrived.size(), 1u);
        EXPECT_FALSE(source->Take().Any()) << "taken once";
    }
    EXPECT_EQ(unregistered, 1);

    // A null registration stands for a refusal: Start must return false and say why.
    calls.Register = [](void *, const Guid &) -> void * { return nullptr; };
    const auto refused = NotificationEventSource(calls);
    std::string problem;
    EXPECT_FALSE(refused->Start(problem));
    EXPECT_NE(problem, "");
}

// The program's window gets the notifications itself; its loop hands them on.
TEST(WindowsEventSource, AGivenWindowGetsTheNotificationsAndOutlivesTheSource)
{
    // STATIC is a class the system provides, so its window procedure knows nothing of the source;
    // that is why the test calls Receive itself below.
    const HWND given = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(given, nullptr);
    void *registeredWindow = nullptr;
    static int token;
    WindowsNotificationCalls calls;
    calls.Register = [&](void *window, const Guid &) -> void * { return registeredWindow = window, &token; };
    calls.Unregister = [](void *) {};
    {
        const auto source = NotificationEventSource(calls, given);
        std::string problem;
        ASSERT_TRUE(source->Start(problem)) << problem;
        EXPECT_EQ(registeredWindow, given);
        EXPECT_EQ(source->Signal().Window, given);

        Notification ours(Ours), keyboard(Keyboard);
        EXPECT_TRUE(source->Receive(DBT_DEVICEREMOVECOMPLETE, ours.Param()));
        EXPECT_FALSE(source->Receive(DBT_DEVICEARRIVAL, keyboard.Param()));
        const DeviceChanges changes = source->Take();
        EXPECT_EQ(changes.Left.size(), 1u);
        EXPECT_TRUE(changes.Arrived.empty());
    }
    EXPECT_TRUE(IsWindow(given)) << "the source destroyed a window it did not make";
    DestroyWindow(given);
}

} // namespace
