/*
 * Plays the part of the HID and setup calls over a list of devices in memory, where a device's id
 * is its index. A scan takes a snapshot of interface paths, opening a path turns it back into an
 * id, and the handle given out maps to that id until it is closed. The simulated calls share one
 * mutex, under which each writes its name to the ledger before doing its work. A fault can park a
 * call in a hold: the mutex is dropped while it waits, so devices can be detached meanwhile, and
 * what was looked up before the wait has to be looked up again.
 */
#include "simulated/hid_services.h"

#include "device_match.h"
#include "device_strings.h"

#include <algorithm>
#include <cstring>

namespace zidovizez {

// Matches whole names, so "HidD_GetFeature" does not count "HidD_SetFeature". A ledger from Tally
// carries no calls and gives 0 here.
std::size_t SimulatedLedger::Count(const std::string &call) const
{
    return static_cast<std::size_t>(std::count(Calls.begin(), Calls.end(), call));
}

SimulatedDevice SimulatedModel5318(std::uint16_t vendorId, std::uint16_t productId, const std::u16string &serialNumber)
{
    // Index 0 of the report is the report ID and stays 0; reads and writes copy from index 1 on,
    // where the pulse width lies.
    SimulatedDevice device;
    device.VendorId = vendorId;
    device.ProductId = productId;
    device.Version = 0x0101;
    device.Manufacturer = u"Zidovizez Instruments";
    device.Product = u"Model 5318";
    device.SerialNumber = serialNumber;
    // 50 ms, 1 : 2, then six bytes of the device's own.
    device.Report = {0, 50, 2, 0x01, 0x00, 0x5A, 0x18, 0x00, 0x00};
    return device;
}

SimulatedDevice SimulatedKeyboard()
{
    // The serial number is left at its default, and no paths are listed, so PathOf makes one up.
    SimulatedDevice keyboard;
    keyboard.VendorId = 0x1d50;
    keyboard.ProductId = 0x6122;
    keyboard.Version = 0x6400;
    keyboard.Manufacturer = u"Generic";
    keyboard.Product = u"USB Keyboard";
    return keyboard;
}

// Opens the hold for the calls waiting now and for later ones, since nothing here clears the flag
// again. It is set under the lock so that a waiter cannot check it, miss the change and then sleep
// through the notification.
void SimulatedHold::Release()
{
    {
        const std::lock_guard<std::mutex> lock(Mutex);
        Released = true;
    }
    Changed.notify_all();
}

// Reached counts arrivals and does not drop when calls leave, so waiting for 2 succeeds even if
// both have already gone on. False means the timeout passed first.
bool SimulatedHold::WaitForCalls(std::size_t calls, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(Mutex);
    return Changed.wait_for(lock, timeout, [&] { return Reached >= calls; });
}

std::size_t SimulatedHold::Waiting() const
{
    const std::lock_guard<std::mutex> lock(Mutex);
    return Held;
}

// Counts the caller in and returns the wake count read under the same lock. A Wake that falls
// between Arrive and Wait then shows up as a changed count instead of being lost.
std::uint64_t SimulatedHold::Arrive()
{
    std::uint64_t wakes;
    {
        const std::lock_guard<std::mutex> lock(Mutex);
        ++Reached;
        ++Held;
        wakes = Wakes;
    }
    Changed.notify_all();
    return wakes;
}

// Sleeps until the hold is released or the wake count differs from the one the caller last saw:
// with 3 seen, a Wake makes it 4 and the wait ends at once. A release wins over a wake when both
// have happened.
SimulatedHold::Outcome SimulatedHold::Wait(std::uint64_t wakesSeen,
                                           std::optional<std::chrono::steady_clock::time_point> deadline)
{
    std::unique_lock<std::mutex> lock(Mutex);
    const auto done = [&] { return Released || Wakes != wakesSeen; };
    if (deadline) {
        // wait_until returns the condition's own value at the deadline, so a release or wake that
        // arrives just then still counts and is not reported as giving up.
        if (!Changed.wait_until(lock, *deadline, done))
            return Outcome::GaveUp;
    } else {
        Changed.wait(lock, done);
    }
    return Released ? Outcome::Released : Outcome::Woken;
}

// Pairs with Arrive: PassHold calls it once on each way out, or Waiting would go on counting a
// call that has ended.
void SimulatedHold::Leave()
{
    {
        const std::lock_guard<std::mutex> lock(Mutex);
        --Held;
    }
    Changed.notify_all();
}

std::uint64_t SimulatedHold::WakesNow() const
{
    const std::lock_guard<std::mutex> lock(Mutex);
    return Wakes;
}

// Makes waiting calls look at their device again without opening the hold. A counter needs no
// reset and lets each waiter tell for itself whether it has seen the latest wake.
void SimulatedHold::Wake()
{
    {
        const std::lock_guard<std::mutex> lock(Mutex);
        ++Wakes;
    }
    Changed.notify_all();
}

SimulatedHidServices::SimulatedHidServices() = default;

SimulatedHidServices::~SimulatedHidServices()
{
    // Frees the sets a caller never handed back; those destroyed properly have already left
    // LiveSets.
    const std::lock_guard<std::mutex> lock(Mutex);
    for (Snapshot *set : LiveSets)
        delete set;
}

// The returned id stays good for the life of the services, because Detach only marks a device and
// does not remove it from the list.
std::size_t SimulatedHidServices::Attach(SimulatedDevice device)
{
    const std::lock_guard<std::mutex> lock(Mutex);
    device.Attached = true;
    Devices.push_back(std::move(device));
    return Devices.size() - 1;
}

// The wakes are sent with the services' mutex held, so locks are taken in the order services, then
// hold. PassHold keeps to this by dropping the services' mutex before it waits. An unknown id
// throws from at().
void SimulatedHidServices::Detach(std::size_t id)
{
    const std::lock_guard<std::mutex> lock(Mutex);
    SimulatedDevice &device = Devices.at(id);
    device.Attached = false;
    // Its held calls end now, as a request does when the device goes.
    for (const auto &hold : {device.Faults.OpenHold, device.Faults.ReadHold, device.Faults.WriteHold,
                             device.Faults.StringHold, device.Faults.OriginHold}) {
        if (hold)
            hold->Wake();
    }
}

// The lock covers the lookup only, not what the caller does with the reference. Use WithDevice for
// changes while other threads may be making calls.
SimulatedDevice &SimulatedHidServices::Device(std::size_t id)
{
    const std::lock_guard<std::mutex> lock(Mutex);
    return Devices.at(id);
}

// Runs the change under the mutex, so no call sees it half made. The callback must not call back
// into these services: the mutex is not recursive.
void SimulatedHidServices::WithDevice(std::size_t id, const std::function<void(SimulatedDevice &device)> &change)
{
    const std::lock_guard<std::mutex> lock(Mutex);
    change(Devices.at(id));
}

std::size_t SimulatedHidServices::DeviceCount() const
{
    const std::lock_guard<std::mutex> lock(Mutex);
    return Devices.size();
}

SimulatedLedger SimulatedHidServices::Ledger() const
{
    const std::lock_guard<std::mutex> lock(Mutex);
    return LedgerData;
}

// Copies the counters and open handles but leaves out the list of calls, which grows with every
// call made.
SimulatedLedger SimulatedHidServices::Tally() const
{
    const std::lock_guard<std::mutex> lock(Mutex);
    SimulatedLedger tally;
    tally.SetsCreated = LedgerData.SetsCreated;
    tally.SetsDestroyed = LedgerData.SetsDestroyed;
    tally.BadSetDestroys = LedgerData.BadSetDestroys;
    tally.HandlesOpened = LedgerData.HandlesOpened;
    tally.HandlesClosed = LedgerData.HandlesClosed;
    tally.BadCloses = LedgerData.BadCloses;
    tally.OpenHandles = LedgerData.OpenHandles;
    return tally;
}

void SimulatedHidServices::ClearLedger()
{
    const std::lock_guard<std::mutex> lock(Mutex);
    // Open handles outlive the clearing because they are still in use. Closing one afterwards
    // gives HandlesClosed 1 with HandlesOpened 0.
    const auto open = LedgerData.OpenHandles;
    LedgerData = SimulatedLedger{};
    LedgerData.OpenHandles = open;
}

// Expects the mutex to be held. A path listed for the device wins; otherwise the index is ignored
// and the path is built from the id, such as "/sim/hid1#vid_1209&pid_5318" for id 1.
std::u16string SimulatedHidServices::PathOf(std::size_t id, std::size_t interfaceIndex) const
{
    const SimulatedDevice &device = Devices[id];
    if (interfaceIndex < device.Paths.size())
        return device.Paths[interfaceIndex];
    // Built in place: a scan forms one for every interface.
    const std::string number = std::to_string(id);
    std::u16string path = u"/sim/hid";
    // Room for '#' and the 17 units of a text like "vid_1209&pid_5318".
    path.reserve(path.size() + number.size() + 18);
    path.append(number.begin(), number.end());
    path += u'#';
    path += DeviceMatchText(device.VendorId, device.ProductId);
    return path;
}

// Records the error itself, so callers just return on null. A detached device's handle stays in
// the table and still has to be closed. The pointer is to be used only while the mutex stays held.
SimulatedDevice *SimulatedHidServices::DeviceOf(FileHandle handle)
{
    const auto found = Handles.find(handle);
    if (found == Handles.end()) {
        Fail(ServiceError::InvalidHandle);
        return nullptr;
    }
    SimulatedDevice &device = Devices[found->second];
    if (!device.Attached) {
        Fail(ServiceError::NotFound);
        return nullptr;
    }
    return &device;
}

// Handles opened with no access rights may ask for attributes and strings, which go through
// DeviceOf, but not for reports.
SimulatedDevice *SimulatedHidServices::ReportDeviceOf(FileHandle handle)
{
    if (QueryOnly.count(handle)) {
        Fail(ServiceError::AccessDenied);
        return nullptr;
    }
    return DeviceOf(handle);
}

// Throws for an unknown handle, so callers check with DeviceOf first, under the same lock.
std::size_t SimulatedHidServices::DeviceIdOf(FileHandle handle) const
{
    return Handles.at(handle);
}

// Enters and leaves with the lock held, whatever the outcome. True means no hold is set or it was
// released; it does not promise the device is still attached, since a release is acted on before
// attachment is checked.
bool SimulatedHidServices::PassHold(std::unique_lock<std::mutex> &lock, std::size_t id,
                                    std::shared_ptr<SimulatedHold> SimulatedFaults::*which)
{
    // A copy of the pointer keeps the hold alive while the mutex is dropped, even if the device's
    // faults are changed meanwhile.
    const std::shared_ptr<SimulatedHold> hold = Devices[id].Faults.*which;
    if (!hold)
        return true;
    // Fixed once before the loop, so wakes meant for other devices do not lengthen the wait.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (hold->GiveUpAfter)
        deadline = std::chrono::steady_clock::now() + *hold->GiveUpAfter;
    // Done before the mutex is dropped: a Detach can only come after this count is read, and so
    // always ends the wait.
    std::uint64_t wakes = hold->Arrive();
    for (;;) {
        lock.unlock();
        const SimulatedHold::Outcome outcome = hold->Wait(wakes, deadline);
        lock.lock();
        if (outcome == SimulatedHold::Outcome::Released)
            break;
        if (outcome == SimulatedHold::Outcome::GaveUp) {
            hold->Leave();
            return Fail(ServiceError::Io); // the kernel's ETIMEDOUT
        }
        // A wake says only that some device sharing this hold was detached, so check whether it
        // was this one.
        if (!Devices[id].Attached) {
            hold->Leave();
            return Fail(ServiceError::NotFound);
        }
        // Another device's detachment: a detachment of this one needs the
        // lock held here, so none is missed.
        wakes = hold->WakesNow();
    }
    hold->Leave();
    return true;
}

void SimulatedHidServices::HidD_GetHidGuid(Guid &HidGuid)
{
    const std::lock_guard<std::mutex> lock(Mutex);
    LedgerData.Calls.push_back("HidD_GetHidGuid");
    HidGuid = HidInterfaceClass;
}

// The set keeps its own copies of the paths, so attaching or detaching later does not shift the
// indexes of an enumeration in progress. With nothing attached the result is a valid empty set,
// not a null handle.
DeviceInfoSetHandle SimulatedHidServices::SetupDiGetClassDevsW(const Guid &, std::uint32_t)
{
    const std::lock_guard<std::mutex> lock(Mutex);
    LedgerData.Calls.push_back("SetupDiGetClassDevsW");
    if (EnumerationFails) {
        Fail(ServiceError::Io);
        return nullptr;
    }
    auto *set = new Snapshot;
    for (std::size_t id = 0; id < Devices.size(); ++id) {
        if (!Devices[id].Attached)
            continue;
        // A device with no listed paths still has one interface, whose path PathOf builds.
        const std::size_t interfaces = std::max<std::size_t>(1, Devices[id].Paths.size());
        for (std::size_t i = 0; i < interfaces; ++i)
            set->Interfaces.push_back({id, PathOf(id, i)});
    }
    LiveSets.insert(set);
    ++LedgerData.SetsCreated;
    Succeed();
    return set;
}

bool SimulatedHidServices::SetupDiEnumDeviceInterfaces(DeviceInfoSetHandle DeviceInfoSet, const Guid &InterfaceClassGuid,
                                                       std::uint32_t MemberIndex, SpDeviceInterfaceData &data)
{
    const std::lock_guard<std::mutex> lock(Mutex);
    LedgerData.Calls.push_back("SetupDiEnumDeviceInterfaces");
    auto *set = static_cast<Snapshot *>(DeviceInfoSet);
    // The pointer is only compared here; it is not followed until it is known to belong to a live
    // set.
    if (!LiveSets.count(set))
        return Fail(ServiceError::InvalidHandle);
    if (!HasOwnSize(data))
        return Fail(ServiceError::Io);
    // This is how a caller counting up from 0 learns that it has reached the end.
    if (MemberIndex >= set->Interfaces.size())
        return Fail(ServiceError::NotFound);
    data.InterfaceClassGuid = InterfaceClassGuid;
    data.Flags = 1;
    // Carries the index over to SetupDiGetDeviceInterfaceDetailW, which finds the path by it.
    data.Reserved = MemberIndex;
    return Succeed();
}

bool SimulatedHidServices::SetupDiGetDeviceInterfaceDetailW(DeviceInfoSetHandle DeviceInfoSet,
                                                            const SpDeviceInterfaceData &data,
                                                            SpDeviceInterfaceDetailData *DetailData,
                                                            std::uint32_t DetailDataSize, std::uint32_t *RequiredSize)
{
    const std::lock_guard<std::mutex> lock(Mutex);
    LedgerData.Calls.push_back("SetupDiGetDeviceInterfaceDetailW");
    auto *set = static_cast<Snapshot *>(DeviceInfoSet);
    if (!LiveSets.count(set))
        return Fail(ServiceError::InvalidHandle);
    if (!HasOwnSize(data) || !HasOwnSize(DetailData))
        return Fail(ServiceError::Io);
    if (data.Reserved >= set->Interfaces.size())
        return Fail(ServiceError::InvalidHandle);
    const InterfaceRef &ref = set->Interfaces[data.Reserved];
    if (Devices[ref.DeviceId].Faults.DetailFails)
        return Fail(ServiceError::Io);

    const SimulatedFaults &faults = Devices[ref.DeviceId].Faults;
    constexpr std::uint32_t pathOffset = offsetof(SpDeviceInterfaceDetailData, DevicePath);
    std::u16string units = ref.Path;
    if (!faults.DetailUnterminated)
        units += u'\0';
    // For "/sim/hid1#vid_1209&pid_5318", 27 units and a NUL make 56 bytes after the fixed part. A
    // DetailSize fault replaces the whole sum, whatever the path's length.
    const std::uint32_t needed =
        faults.DetailSize.value_or(pathOffset + static_cast<std::uint32_t>(units.size() * sizeof(char16_t)));
    // Written before the room is checked, so a call that fails for lack of room still tells the
    // caller how much to allocate.
    if (RequiredSize)
        *RequiredSize = needed;
    if (!DetailData || DetailDataSize < needed)
        return Fail(ServiceError::ShortTransfer);
    // The record's room past the fixed part, filled: an unterminated path
    // runs on into stray units up to its very last byte.
    const std::size_t room = needed > pathOffset ? needed - pathOffset : 0;
    // Rounds up so that an odd room is filled too: 61 bytes take 31 units, and the copy below cuts
    // the 62 bytes back to 61.
    if (faults.DetailUnterminated && units.size() * sizeof(char16_t) < room)
        units.resize((room + 1) / sizeof(char16_t), u'X');
    std::memcpy(DetailData->DevicePath, units.data(), std::min(room, units.size() * sizeof(char16_t)));
    return Succeed();
}

bool SimulatedHidServices::SetupDiDestroyDeviceInfoList(DeviceInfoSetHandle DeviceInfoSet)
{
    const std::lock_guard<std::mutex> lock(Mutex);
    LedgerData.Calls.push_back("SetupDiDestroyDeviceInfoList");
    auto *set = static_cast<Snapshot *>(DeviceInfoSet);
    // Taking the set out first means a second destroy of the same handle finds nothing; it is
    // counted and not freed twice.
    if (!LiveSets.erase(set)) {
        ++LedgerData.BadSetDestroys;
        return Fail(ServiceError::InvalidHandle);
    }
    delete set;
    ++LedgerData.SetsDestroyed;
    return Succeed();
}

// Expects the mutex to be held. Detached devices are skipped, so a path from an older snapshot no
// longer resolves. If two devices list the same path, the lower id wins.
std::size_t SimulatedHidServices::DeviceAt(const std::u16string &path) const
{
    for (std::size_t id = 0; id < Devices.size(); ++id) {
        if (!Devices[id].Attached)
            continue;
        const std::size_t interfaces = std::max<std::size_t>(1, Devices[id].Paths.size());
        for (std::size_t i = 0; i < interfaces; ++i) {
            if (PathOf(id, i) == path)
                return id;
        }
    }
    return std::u16string::npos;
}

FileHandle SimulatedHidServices::CreateFileW(const char16_t *FileName, std::uint32_t DesiredAccess, std::uint32_t,
                                             std::uint32_t, std::uint32_t)
{
    std::unique_lock<std::mutex> lock(Mutex);
    LedgerData.Calls.push_back("CreateFileW");
    const std::size_t id = DeviceAt(FileName ? FileName : u"");
    if (id == std::u16string::npos) {
        Fail(ServiceError::NotFound);
        return InvalidHandleValue;
    }
    // Opening with no access rights passes by both the hold and the OpenFails fault, so a device
    // that refuses to be opened for reports can still be identified.
    if (DesiredAccess != 0) {
        if (!PassHold(lock, id, &SimulatedFaults::OpenHold))
            return InvalidHandleValue;
        // The hold may have been released after the device was detached, and PassHold lets that
        // through.
        if (!Devices[id].Attached) {
            Fail(ServiceError::NotFound);
            return InvalidHandleValue;
        }
    }
    if (DesiredAccess != 0 && Devices[id].Faults.OpenFails) {
        Fail(ServiceError::AccessDenied);
        return InvalidHandleValue;
    }
    // Numbers only go up, so a handle closed earlier cannot come to mean a device opened later.
    const FileHandle handle = NextHandle++;
    Handles[handle] = id;
    if (DesiredAccess == 0)
        QueryOnly.insert(handle);
    LedgerData.OpenHandles.insert(handle);
    ++LedgerData.HandlesOpened;
    Succeed();
    return handle;
}

bool SimulatedHidServices::InterfaceOrigin(const char16_t *DevicePath, Origin &origin)
{
    std::unique_lock<std::mutex> lock(Mutex);
    LedgerData.Calls.push_back("InterfaceOrigin");
    const std::size_t id = DeviceAt(DevicePath ? DevicePath : u"");
    if (id == std::u16string::npos)
        return Fail(ServiceError::NotFound);
    if (!PassHold(lock, id, &SimulatedFaults::OriginHold))
        return false;
    if (Devices[id].Faults.OriginFails)
        return Fail(ServiceError::Io);
    // Interfaces of one device share this name and differ in Instance, which adds the path: both
    // interfaces of id 1 give "sim-device-1".
    origin.PhysicalDevice = "sim-device-" + std::to_string(id);
    origin.Instance = origin.PhysicalDevice + "/" + ToUtf8(DecodeStringWindow(DevicePath, std::char_traits<char16_t>::length(DevicePath) * sizeof(char16_t)));
    return Succeed();
}

bool SimulatedHidServices::CloseHandle(FileHandle Handle)
{
    const std::lock_guard<std::mutex> lock(Mutex);
    LedgerData.Calls.push_back("CloseHandle");
    QueryOnly.erase(Handle);
    // Attachment is not asked about, so handles of detached devices close normally. A second close
    // finds no entry and is counted as bad.
    if (!Handles.erase(Handle)) {
        ++LedgerData.BadCloses;
        return Fail(ServiceError::InvalidHandle);
    }
    LedgerData.OpenHandles.erase(Handle);
    ++LedgerData.HandlesClosed;
    return Succeed();
}

bool SimulatedHidServices::HidD_GetAttributes(FileHandle HidDeviceObject, HidAttributes &Attributes)
{
    const std::lock_guard<std::mutex> lock(Mutex);
    LedgerData.Calls.push_back("HidD_GetAttributes");
    SimulatedDevice *device = DeviceOf(HidDeviceObject);
    if (!device)
        return false;
    if (device->Faults.AttributesFail)
        return Fail(ServiceError::Io);
    Attributes.VendorID = device->VendorId;
    Attributes.ProductID = device->ProductId;
    Attributes.VersionNumber = device->Version;
    return Succeed();
}

// Shared by the three string calls, which pass in the name to log, the fault that applies and the
// text to copy as pointers to members.
bool SimulatedHidServices::CopyString(FileHandle handle, const char *call, bool SimulatedFaults::*fails,
                                      std::u16string SimulatedDevice::*text, void *buffer, std::uint32_t length)
{
    std::unique_lock<std::mutex> lock(Mutex);
    LedgerData.Calls.push_back(call);
    SimulatedDevice *device = DeviceOf(handle);
    if (!device)
        return false;
    // The mutex was dropped during the hold, so the handle may have been closed or the device
    // detached; the pointer is fetched afresh.
    if (!PassHold(lock, DeviceIdOf(handle), &SimulatedFaults::StringHold) || !(device = DeviceOf(handle)))
        return false;
    // With FailuresWriteTheBuffer set, a failing call goes on to fill the buffer and reports the
    // failure only at the end, so callers can be tried against leftovers.
    const bool failed = device->Faults.*fails;
    if (failed && !device->Faults.FailuresWriteTheBuffer)
        return Fail(ServiceError::DeviceRefused);
    // Code units as the device sent them, cut to the buffer; a NUL only if room.
    const std::u16string &units = device->*text;
    // "Model 5318" has 10 units: a 20-byte buffer takes them all with no NUL, and 22 bytes leave
    // room for one. An odd last byte is not used.
    const std::size_t room = length / sizeof(char16_t);
    const std::size_t count = std::min(units.size(), room);
    std::memcpy(buffer, units.data(), count * sizeof(char16_t));
    if (count < room) {
        const char16_t nul = 0;
        std::memcpy(static_cast<std::uint8_t *>(buffer) + count * sizeof(char16_t), &nul, sizeof nul);
    }
    return failed ? Fail(ServiceError::DeviceRefused) : Succeed();
}

bool SimulatedHidServices::HidD_GetSerialNumberString(FileHandle h, void *Buffer, std::uint32_t BufferLength)
{
    return CopyString(h, "HidD_GetSerialNumberString", &SimulatedFaults::SerialFails, &SimulatedDevice::SerialNumber,
                      Buffer, BufferLength);
}

bool SimulatedHidServices::HidD_GetManufacturerString(FileHandle h, void *Buffer, std::uint32_t BufferLength)
{
    return CopyString(h, "HidD_GetManufacturerString", &SimulatedFaults::ManufacturerFails,
                      &SimulatedDevice::Manufacturer, Buffer, BufferLength);
}

bool SimulatedHidServices::HidD_GetProductString(FileHandle h, void *Buffer, std::uint32_t BufferLength)
{
    return CopyString(h, "HidD_GetProductString", &SimulatedFaults::ProductFails, &SimulatedDevice::Product, Buffer,
                      BufferLength);
}

bool SimulatedHidServices::HidD_GetFeature(FileHandle HidDeviceObject, void *ReportBuffer, std::uint32_t ReportBufferLength)
{
    std::unique_lock<std::mutex> lock(Mutex);
    LedgerData.Calls.push_back("HidD_GetFeature");
    SimulatedDevice *device = ReportDeviceOf(HidDeviceObject);
    if (!device)
        return false;
    auto *bytes = static_cast<std::uint8_t *>(ReportBuffer);
    // Checked ahead of the hold, so a malformed request fails at once and does not count as an
    // arrival. A longer buffer is accepted, and its extra bytes are left alone.
    if (ReportBufferLength < ConfigurationReportSize || bytes[0] != 0)
        return Fail(ServiceError::Io);
    // The order matters: the id is looked up while the handle is known to be valid, and the device
    // is fetched again once the wait is over.
    if (!PassHold(lock, DeviceIdOf(HidDeviceObject), &SimulatedFaults::ReadHold) ||
        !(device = DeviceOf(HidDeviceObject)))
        return false;
    if (device->Faults.ReadFails)
        return Fail(ServiceError::DeviceRefused);
    // Byte 0 is the report ID the caller asked for; the rest is the device's.
    const std::size_t length = std::min(device->Faults.ReadLength.value_or(ConfigurationReportSize),
                                        ConfigurationReportSize);
    if (length < ConfigurationReportSize) {
        // A ReadLength of 4 writes bytes 1 to 3 before failing. Lengths 0 and 1 write nothing, and
        // the test keeps length - 1 from wrapping round at 0.
        if (device->Faults.FailuresWriteTheBuffer && length > 1)
            std::memcpy(bytes + 1, device->Report.data() + 1, length - 1);
        return Fail(ServiceError::ShortTransfer);
    }
    std::memcpy(bytes + 1, device->Report.data() + 1, ConfigurationReportSize - 1);
    return Succeed();
}

bool SimulatedHidServices::HidD_SetFeature(FileHandle HidDeviceObject, void *ReportBuffer, std::uint32_t ReportBufferLength)
{
    std::unique_lock<std::mutex> lock(Mutex);
    LedgerData.Calls.push_back("HidD_SetFeature");
    SimulatedDevice *device = ReportDeviceOf(HidDeviceObject);
    if (!device)
        return false;
    const auto *bytes = static_cast<const std::uint8_t *>(ReportBuffer);
    // Unlike a read, a write must have exactly the report's size.
    if (ReportBufferLength != ConfigurationReportSize || bytes[0] != 0)
        return Fail(ServiceError::Io);
    if (!PassHold(lock, DeviceIdOf(HidDeviceObject), &SimulatedFaults::WriteHold) ||
        !(device = DeviceOf(HidDeviceObject)))
        return false;
    if (device->Faults.WriteFails)
        return Fail(ServiceError::DeviceRefused);
    ConfigurationReport report;
    std::memcpy(report.data(), bytes, report.size());
    // Logged before IgnoresWrites is looked at: such a device reports success and the write is on
    // record, but reading back gives the old values.
    device->Writes.push_back(report);
    if (!device->Faults.IgnoresWrites)
        std::memcpy(device->Report.data() + 1, bytes + 1, ConfigurationReportSize - 1);
    return Succeed();
}

} // namespace zidovizez
