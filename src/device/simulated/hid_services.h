// HID services over devices that exist only in memory.
//
// Used by the tests, the fuzzer, the benchmarks and the demo build. A device
// behaves like the real one where the program can tell: it stores its report
// bytes, a write changes what a later read returns, and its faults are those
// real devices and the kernel show (cannot be opened, queries or reads fail,
// short reads, refused writes, unplugged while open). Every call is kept in a
// ledger so a test can check that resources were released exactly once.
//
// Safe to call from several threads at once (a device worker calling while
// the test inspects or changes devices). A device's calls can be held until
// the test lets them go, or never answered, as a hung device's are: see
// SimulatedHold.
#pragma once

#include "configuration_report.h"
#include "../hid_services.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zidovizez {

// Keeps the calls that reach it waiting, as a device that has not answered
// yet does, until the test releases them; then they go on against the
// device as it is by then. One hold may serve several calls and devices.
// A held call waits without the back end's lock, so other devices and the
// test keep going, and ends (the device is gone) when its device is
// detached. With NoAnswerAfter the hold is a device that never answers: a
// call still held then fails as the kernel's does when its wait runs out
// (5 s for usbhid and uhid); tests set a short one.
class SimulatedHold {
public:
    explicit SimulatedHold(std::optional<std::chrono::milliseconds> NoAnswerAfter = std::nullopt)
        : GiveUpAfter(NoAnswerAfter)
    {
    }

    // Lets every held call go on, and every later one through.
    void Release();
    // Waits until calls calls in total have reached the hold (held now or let
    // through); false if timeout passed first.
    bool WaitForCalls(std::size_t calls, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Calls waiting on it now.
    std::size_t Waiting() const;

private:
    friend class SimulatedHidServices;
    enum class Outcome { Released, GaveUp, Woken };
    // A call has come; returns the wake count to wait past.
    std::uint64_t Arrive();
    Outcome Wait(std::uint64_t wakesSeen, std::optional<std::chrono::steady_clock::time_point> deadline);
    void Leave();
    std::uint64_t WakesNow() const;
    // Makes every held call look again at its device (one was detached).
    void Wake();

    const std::optional<std::chrono::milliseconds> GiveUpAfter;
    mutable std::mutex Mutex;
    mutable std::condition_variable Changed;
    bool Released = false;
    std::size_t Reached = 0;
    std::size_t Held = 0;
    std::uint64_t Wakes = 0;
};

struct SimulatedFaults {
    bool OpenFails = false;        // as without access rights to the node (a query-only open works)
    bool OriginFails = false;      // the platform cannot say where the interface sits
    bool DetailFails = false;      // the interface's detail record cannot be fetched
    // The detail record's size as the service reports it, when not the size
    // the path needs (odd, absurd); the path is cut to it.
    std::optional<std::uint32_t> DetailSize;
    bool DetailUnterminated = false; // the path runs to the record's end, no NUL
    bool AttributesFail = false;
    bool SerialFails = false;
    bool ManufacturerFails = false;
    bool ProductFails = false;
    bool ReadFails = false;        // the device stalls the feature read
    std::optional<std::size_t> ReadLength; // the device answers a read with this many bytes
    bool WriteFails = false;       // the device stalls the feature write
    bool IgnoresWrites = false;    // accepts a write but keeps its old settings
    // A failed string query or short read still leaves in the caller's buffer
    // what came, as the kernel's calls do: for callers that must not rely on
    // a back end leaving the buffer alone.
    bool FailuresWriteTheBuffer = false;
    // Calls that wait on a hold before the device answers: opening an
    // interface for reports (hidraw's open waits while another node's feature
    // request is pending), the feature read, the feature write, and the
    // three string queries; and where a scan places the interface (a scan
    // that takes its time).
    std::shared_ptr<SimulatedHold> OpenHold;
    std::shared_ptr<SimulatedHold> ReadHold;
    std::shared_ptr<SimulatedHold> WriteHold;
    std::shared_ptr<SimulatedHold> StringHold;
    std::shared_ptr<SimulatedHold> OriginHold;
};

struct SimulatedDevice {
    std::uint16_t VendorId = 0;
    std::uint16_t ProductId = 0;
    std::uint16_t Version = 0;
    // UTF-16 code units as the device reports them; need not be valid.
    std::u16string Manufacturer;
    std::u16string Product;
    std::u16string SerialNumber;
    // The feature report as the device stores it, indexed by ReportOffset;
    // the report ID byte stays 0.
    ConfigurationReport Report{};
    SimulatedFaults Faults;
    // One path per HID interface (a composite device has several). Empty: one
    // interface with a path made from the ids.
    std::vector<std::u16string> Paths;
    // Every report the device accepted, all 9 bytes as sent.
    std::vector<ConfigurationReport> Writes;
    bool Attached = true;
};

// A Model 5318 with plausible strings and settings (pulse width 50 ms, ratio 1 : 2).
SimulatedDevice SimulatedModel5318(std::uint16_t vendorId, std::uint16_t productId,
                                   const std::u16string &serialNumber = u"Z5318-000142");
// Another maker's USB keyboard (1d50:6122), for the scan to pass over.
SimulatedDevice SimulatedKeyboard();

struct SimulatedLedger {
    std::vector<std::string> Calls;         // operation names, in order
    int SetsCreated = 0;
    int SetsDestroyed = 0;
    int BadSetDestroys = 0;                 // destroying a set not alive
    int HandlesOpened = 0;
    int HandlesClosed = 0;
    int BadCloses = 0;                      // closing a handle not open
    std::set<FileHandle> OpenHandles;

    bool Balanced() const
    {
        return SetsCreated == SetsDestroyed && BadSetDestroys == 0 && BadCloses == 0 && OpenHandles.empty();
    }
    std::size_t Count(const std::string &call) const;
};

class SimulatedHidServices : public HidServicesBackEnd {
public:
    SimulatedHidServices();
    ~SimulatedHidServices() override;

    // Plugs a device in; returns its id. Devices keep their ids when others leave.
    std::size_t Attach(SimulatedDevice device);
    // Unplugs a device: later scans do not see it, its open handles fail and
    // its held calls end.
    void Detach(std::size_t id);
    // The device itself, for a test to set up or look at while no call runs
    // on another thread (the reference stays valid as devices are added);
    // otherwise use WithDevice.
    SimulatedDevice &Device(std::size_t id);
    // Runs change on the device under the back end's lock: safe while other
    // threads call.
    void WithDevice(std::size_t id, const std::function<void(SimulatedDevice &device)> &change);
    std::size_t DeviceCount() const;

    // A copy, taken under the lock.
    SimulatedLedger Ledger() const;
    // The same without the list of calls, which grows with every call: for a
    // caller that checks the counts between any two events (the fuzzer).
    SimulatedLedger Tally() const;
    // The next scans' interface sets cannot be made (the platform failed).
    std::atomic<bool> EnumerationFails{false};
    void ClearLedger();

    void HidD_GetHidGuid(Guid &HidGuid) override;
    DeviceInfoSetHandle SetupDiGetClassDevsW(const Guid &ClassGuid, std::uint32_t Flags) override;
    bool SetupDiEnumDeviceInterfaces(DeviceInfoSetHandle DeviceInfoSet, const Guid &InterfaceClassGuid,
                                     std::uint32_t MemberIndex, SpDeviceInterfaceData &DeviceInterfaceData) override;
    bool SetupDiGetDeviceInterfaceDetailW(DeviceInfoSetHandle DeviceInfoSet, const SpDeviceInterfaceData &DeviceInterfaceData,
                                          SpDeviceInterfaceDetailData *DetailData, std::uint32_t DetailDataSize,
                                          std::uint32_t *RequiredSize) override;
    bool SetupDiDestroyDeviceInfoList(DeviceInfoSetHandle DeviceInfoSet) override;
    FileHandle CreateFileW(const char16_t *FileName, std::uint32_t DesiredAccess, std::uint32_t ShareMode,
                           std::uint32_t CreationDisposition, std::uint32_t FlagsAndAttributes) override;
    bool CloseHandle(FileHandle Handle) override;
    bool HidD_GetAttributes(FileHandle HidDeviceObject, HidAttributes &Attributes) override;
    bool HidD_GetSerialNumberString(FileHandle HidDeviceObject, void *Buffer, std::uint32_t BufferLength) override;
    bool HidD_GetManufacturerString(FileHandle HidDeviceObject, void *Buffer, std::uint32_t BufferLength) override;
    bool HidD_GetProductString(FileHandle HidDeviceObject, void *Buffer, std::uint32_t BufferLength) override;
    bool HidD_GetFeature(FileHandle HidDeviceObject, void *ReportBuffer, std::uint32_t ReportBufferLength) override;
    bool HidD_SetFeature(FileHandle HidDeviceObject, void *ReportBuffer, std::uint32_t ReportBufferLength) override;
    // The device's id is its physical device; each plug-in is an instance.
    bool InterfaceOrigin(const char16_t *DevicePath, Origin &origin) override;

private:
    struct InterfaceRef {
        std::size_t DeviceId;
        std::u16string Path;
    };
    struct Snapshot {
        std::vector<InterfaceRef> Interfaces;
    };

    // The device behind an open handle, or null (with the error set) when the
    // handle is not open or its device is gone.
    SimulatedDevice *DeviceOf(FileHandle handle);
    // The device behind a handle that may read and write it.
    SimulatedDevice *ReportDeviceOf(FileHandle handle);
    // Waits on the device's hold, if it has one, with the lock given up
    // meanwhile. False (the error set) when the call must fail: the device
    // left, or it never answered.
    bool PassHold(std::unique_lock<std::mutex> &lock, std::size_t id,
                  std::shared_ptr<SimulatedHold> SimulatedFaults::*hold);
    std::size_t DeviceIdOf(FileHandle handle) const;
    // The attached device with an interface at path, or npos.
    std::size_t DeviceAt(const std::u16string &path) const;
    bool CopyString(FileHandle handle, const char *call, bool SimulatedFaults::*fails,
                    std::u16string SimulatedDevice::*text, void *buffer, std::uint32_t length);
    std::u16string PathOf(std::size_t id, std::size_t interfaceIndex) const;

    // Guards everything below; never held while a call waits on a hold.
    mutable std::mutex Mutex;
    // A deque, so that references to devices outlive later attachments.
    std::deque<SimulatedDevice> Devices;
    std::set<Snapshot *> LiveSets;
    std::map<FileHandle, std::size_t> Handles; // open handle -> device id
    std::set<FileHandle> QueryOnly;            // opened with no access rights
    FileHandle NextHandle = 0x100;
    SimulatedLedger LedgerData;
};

} // namespace zidovizez
