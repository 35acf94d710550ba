// Drives the scan and the window's handlers with devices that misbehave in
// every way the input chooses, and checks after every step that nothing was
// leaked, released twice, read past its end or written that the device did not
// send.
//
// The input chooses the devices attached (their ids, paths and number of
// interfaces) and the user's actions, and, call by call, what each service
// call does (fail, answer with any bytes, unplug a device on the way). When
// the input runs out every later decision is zero: no more faults, and the
// session ends with the window closed.
//
// One window serves the whole run: between two inputs it is put back as new
// (link state, lists, labels), since building a window costs far more than
// an input's events.
//
// Built as a libFuzzer target by the clang fuzz build, and as a replay program
// (replay_main.cpp) that the tests run over the corpus in every build.
#include "ZidovizezFrm.h"
#include "frame_events.h"

#include "configuration_report.h"
#include "device_match.h"
#include "device_strings.h"
#include "device_worker.h"
#include "display_text.h"
#include "link_state.h"
#include "simulated/hid_services.h"

#include <wx/app.h>
#include <wx/choice.h>
#include <wx/init.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZIDOVIZEZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZIDOVIZEZ_ASAN 1
#endif
#ifdef ZIDOVIZEZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

using namespace zidovizez;

namespace {

[[noreturn]] void Violated(const char *what)
{
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

void Require(bool holds, const char *what)
{
    if (!holds)
        Violated(what);
}

// The input, read from both ends: the devices and the user's actions from the
// front, what each service call does from the back, so that a change to one
// call's behaviour does not shift the actions that follow. Zeros once used up.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t *data, std::size_t size) : Data(data), Front(0), Back(size) {}

    bool Empty() const { return Front >= Back; }

    // From the front: the session.
    std::uint8_t Byte() { return Front < Back ? Data[Front++] : 0; }
    std::uint16_t Word()
    {
        const std::uint8_t low = Byte();
        return static_cast<std::uint16_t>(low | Byte() << 8);
    }
    // A number from 0 to count - 1.
    std::size_t Below(std::size_t count) { return count ? Byte() % count : 0; }
    std::u16string Units(std::size_t maxUnits)
    {
        const std::size_t count = Below(maxUnits + 1);
        std::u16string units;
        for (std::size_t i = 0; i < count && !Empty(); ++i)
            units += static_cast<char16_t>(Word());
        return units;
    }

    // From the back: the devices' behaviour, call by call.
    std::uint8_t CallByte() { return Front < Back ? Data[--Back] : 0; }
    std::uint16_t CallWord()
    {
        const std::uint8_t low = CallByte();
        return static_cast<std::uint16_t>(low | CallByte() << 8);
    }
    std::size_t CallBelow(std::size_t count) { return count ? CallByte() % count : 0; }
    std::vector<std::uint8_t> CallBytes(std::size_t count)
    {
        count = std::min(count, Back - Front);
        Back -= count;
        return std::vector<std::uint8_t>(Data + Back, Data + Back + count);
    }
    std::u16string CallUnits(std::size_t maxUnits)
    {
        const std::size_t count = CallBelow(maxUnits + 1);
        std::u16string units;
        for (std::size_t i = 0; i < count && !Empty(); ++i)
            units += static_cast<char16_t>(CallWord());
        return units;
    }

private:
    const std::uint8_t *Data;
    std::size_t Front;
    std::size_t Back;
};

// The simulated back end with the input deciding, before each call, how the
// devices behave, and with checks on what the program hands to the services.
class FuzzedServices : public HidServices {
public:
    explicit FuzzedServices(FuzzInput &input) : In(input) {}

    SimulatedHidServices Sim;

    // Unplugs or plugs back a device between two calls, as the input says.
    void MaybeChangeDevices()
    {
        const std::uint8_t choice = In.CallByte();
        if (choice < 0xF0 || Sim.DeviceCount() == 0)
            return;
        const std::size_t id = (choice & 7) % Sim.DeviceCount();
        if (choice < 0xF8)
            Sim.Detach(id);
        else
            Sim.Device(id).Attached = true;
    }

    // One bit of the input per device.
    template <typename Setter> void PerDevice(Setter set)
    {
        const std::uint8_t bits = In.CallByte();
        for (std::size_t id = 0; id < Sim.DeviceCount(); ++id)
            set(Sim.Device(id), (bits >> (id % 8)) & 1);
    }

    void HidD_GetHidGuid(Guid &HidGuid) override
    {
        MaybeChangeDevices();
        Sim.HidD_GetHidGuid(HidGuid);
    }

    DeviceInfoSetHandle SetupDiGetClassDevsW(const Guid &ClassGuid, std::uint32_t Flags) override
    {
        MaybeChangeDevices();
        return Sim.SetupDiGetClassDevsW(ClassGuid, Flags);
    }

    bool SetupDiEnumDeviceInterfaces(DeviceInfoSetHandle DeviceInfoSet, const Guid &InterfaceClassGuid,
                                     std::uint32_t MemberIndex, SpDeviceInterfaceData &DeviceInterfaceData) override
    {
        MaybeChangeDevices();
        return Sim.SetupDiEnumDeviceInterfaces(DeviceInfoSet, InterfaceClassGuid, MemberIndex, DeviceInterfaceData);
    }

    bool SetupDiGetDeviceInterfaceDetailW(DeviceInfoSetHandle DeviceInfoSet,
                                          const SpDeviceInterfaceData &DeviceInterfaceData,
                                          SpDeviceInterfaceDetailData *DetailData, std::uint32_t DetailDataSize,
                                          std::uint32_t *RequiredSize) override
    {
        MaybeChangeDevices();
        PerDevice([](SimulatedDevice &device, bool fails) { device.Faults.DetailFails = fails; });
        return Sim.SetupDiGetDeviceInterfaceDetailW(DeviceInfoSet, DeviceInterfaceData, DetailData, DetailDataSize,
                                                    RequiredSize);
    }

    bool SetupDiDestroyDeviceInfoList(DeviceInfoSetHandle DeviceInfoSet) override
    {
        return Sim.SetupDiDestroyDeviceInfoList(DeviceInfoSet);
    }

    FileHandle CreateFileW(const char16_t *FileName, std::uint32_t DesiredAccess, std::uint32_t ShareMode,
                           std::uint32_t CreationDisposition, std::uint32_t FlagsAndAttributes) override
    {
        MaybeChangeDevices();
        PerDevice([](SimulatedDevice &device, bool fails) { device.Faults.OpenFails = fails; });
        return Sim.CreateFileW(FileName, DesiredAccess, ShareMode, CreationDisposition, FlagsAndAttributes);
    }

    bool CloseHandle(FileHandle Handle) override
    {
        LastRead.erase(Handle);
        Held.erase(Handle);
        return Sim.CloseHandle(Handle);
    }

    bool HidD_GetAttributes(FileHandle HidDeviceObject, HidAttributes &Attributes) override
    {
        MaybeChangeDevices();
        PerDevice([this](SimulatedDevice &device, bool fails) {
            device.Faults.AttributesFail = fails;
            device.Version = In.CallWord();
        });
        const bool answered = Sim.HidD_GetAttributes(HidDeviceObject, Attributes);
        Version = answered ? std::optional<std::uint16_t>(Attributes.VersionNumber) : std::nullopt;
        return answered;
    }

    bool HidD_GetSerialNumberString(FileHandle h, void *Buffer, std::uint32_t BufferLength) override
    {
        return QueryString(h, Buffer, BufferLength, &SimulatedHidServices::HidD_GetSerialNumberString,
                           &SimulatedDevice::SerialNumber, &SimulatedFaults::SerialFails, SerialNumber);
    }

    bool HidD_GetManufacturerString(FileHandle h, void *Buffer, std::uint32_t BufferLength) override
    {
        return QueryString(h, Buffer, BufferLength, &SimulatedHidServices::HidD_GetManufacturerString,
                           &SimulatedDevice::Manufacturer, &SimulatedFaults::ManufacturerFails, Manufacturer);
    }

    bool HidD_GetProductString(FileHandle h, void *Buffer, std::uint32_t BufferLength) override
    {
        return QueryString(h, Buffer, BufferLength, &SimulatedHidServices::HidD_GetProductString,
                           &SimulatedDevice::Product, &SimulatedFaults::ProductFails, Product);
    }

    bool HidD_GetFeature(FileHandle HidDeviceObject, void *ReportBuffer, std::uint32_t ReportBufferLength) override
    {
        Require(ReportBufferLength == ConfigurationReportSize, "a report read is not 9 bytes long");
        auto *report = static_cast<std::uint8_t *>(ReportBuffer);
        Require(report[ReportOffset::ReportId] == 0, "a report read does not ask for report ID 0");
        MaybeChangeDevices();
        PerDevice([this](SimulatedDevice &device, bool fails) {
            device.Faults.ReadFails = fails;
            const std::uint8_t length = In.CallByte();
            // Mostly whole reports; sometimes any length the device answers with.
            device.Faults.ReadLength = length < 0xE0 ? std::nullopt : std::optional<std::size_t>(length & 0x0F);
            const std::vector<std::uint8_t> stored = In.CallBytes(ConfigurationReportSize - 1);
            std::copy(stored.begin(), stored.end(), device.Report.begin() + 1);
        });
        const bool read = Sim.HidD_GetFeature(HidDeviceObject, ReportBuffer, ReportBufferLength);
        if (read) {
            ConfigurationReport &last = LastRead[HidDeviceObject];
            std::memcpy(last.data(), report, last.size());
            Held[HidDeviceObject] = last;
        }
        return read;
    }

    bool HidD_SetFeature(FileHandle HidDeviceObject, void *ReportBuffer, std::uint32_t ReportBufferLength) override
    {
        Require(ReportBufferLength == ConfigurationReportSize, "a report write is not 9 bytes long");
        const auto *report = static_cast<const std::uint8_t *>(ReportBuffer);
        Require(report[ReportOffset::ReportId] == 0, "a report write does not carry report ID 0");
        const auto last = LastRead.find(HidDeviceObject);
        Require(last != LastRead.end(), "a report is written to a device it was never read from");
        Require(std::equal(report + ReportOffset::DeviceBytes, report + ConfigurationReportSize,
                           last->second.begin() + ReportOffset::DeviceBytes),
                "a write sends device bytes other than those last read from the device");
        ++Writes;
        MaybeChangeDevices();
        PerDevice([this](SimulatedDevice &device, bool fails) {
            device.Faults.WriteFails = fails;
            device.Faults.IgnoresWrites = In.CallByte() & 1;
        });
        const bool written = Sim.HidD_SetFeature(HidDeviceObject, ReportBuffer, ReportBufferLength);
        if (written)
            std::memcpy(Held[HidDeviceObject].data(), report, ConfigurationReportSize);
        return written;
    }

    ServiceError LastError() const override { return Sim.LastError(); }

    // The report each open handle's device holds as far as it told the
    // program: last read, or last written since.
    const ConfigurationReport *HeldBy(FileHandle handle) const
    {
        const auto held = Held.find(handle);
        return held == Held.end() ? nullptr : &held->second;
    }

    int Writes = 0;
    // What the last query of each kind answered, as the window must show it:
    // the device's text with control characters replaced, or nothing when the
    // query failed.
    std::string SerialNumber, Manufacturer, Product;
    std::optional<std::uint16_t> Version;

private:
    using Query = bool (SimulatedHidServices::*)(FileHandle, void *, std::uint32_t);

    // The device answers with a string of any code units, fails, or (as a
    // driver might) leaves any bytes it likes in the window, success or not.
    bool QueryString(FileHandle handle, void *buffer, std::uint32_t length, Query query,
                     std::u16string SimulatedDevice::*text, bool SimulatedFaults::*fails, std::string &shown)
    {
        const bool answered = AnswerString(handle, buffer, length, query, text, fails);
        shown = answered ? ReplaceControlCharacters(ToUtf8(DecodeStringWindow(buffer, length))) : std::string();
        return answered;
    }

    bool AnswerString(FileHandle handle, void *buffer, std::uint32_t length, Query query,
                      std::u16string SimulatedDevice::*text, bool SimulatedFaults::*fails)
    {
        Require(length == StringWindowSize, "a string query is not given the 64-byte window");
        MaybeChangeDevices();
        const std::uint8_t mode = In.CallByte();
        if (mode >= 0xE0) { // any bytes
            const std::vector<std::uint8_t> raw = In.CallBytes(In.CallBelow(length + 1));
            if (!raw.empty())
                std::memcpy(buffer, raw.data(), raw.size());
            return mode & 1;
        }
        if (mode >= 0xC0) { // one byte, up to the whole window (few input bytes)
            const std::size_t count = In.CallBelow(length + 1);
            std::memset(buffer, In.CallByte(), count);
            return mode & 1;
        }
        // A string of any code units, or one that fills the window and more:
        // 32 units or longer never fit with a NUL after them.
        const bool fillsWindow = mode >= 0xA0;
        PerDevice([&](SimulatedDevice &device, bool fault) {
            device.Faults.*fails = fault;
            device.*text = fillsWindow ? std::u16string(32 + In.CallBelow(9), static_cast<char16_t>(In.CallWord()))
                                       : In.CallUnits(40);
        });
        return (Sim.*query)(handle, buffer, length);
    }

    FuzzInput &In;
    // The report last read through each open handle.
    std::map<FileHandle, ConfigurationReport> LastRead;
    std::map<FileHandle, ConfigurationReport> Held;
};

std::u16string PathFor(FuzzInput &in, const SimulatedDevice &device, std::size_t index)
{
    const std::u16string match = DeviceMatchText(device.VendorId, device.ProductId);
    std::u16string path = u"/dev/hidraw" + std::u16string(1, static_cast<char16_t>(u'0' + index)) + u"#";
    switch (in.Below(4)) {
    case 0: return path + match;
    case 1: { // the ids in upper case: not a match
        for (char16_t unit : match)
            path += (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - u'a' + u'A') : unit;
        return path;
    }
    case 2: { // any units, the match text somewhere among them
        std::u16string units = in.Units(24);
        units.insert(in.Below(units.size() + 1), match);
        return units;
    }
    default: return in.Units(48);
    }
}

void AttachDevices(FuzzInput &in, SimulatedHidServices &sim)
{
    const std::size_t devices = in.Below(6);
    for (std::size_t d = 0; d < devices; ++d) {
        SimulatedDevice device = SimulatedModel5318(VendorId, ProductId);
        if (in.Byte() & 1) {
            device.VendorId = in.Word();
            device.ProductId = in.Word();
        }
        const std::size_t paths = in.Below(4);
        for (std::size_t i = 0; i < paths; ++i)
            device.Paths.push_back(PathFor(in, device, i));
        sim.Attach(device);
    }
}

template <typename T> T *Control(wxWindow *frame, int id)
{
    T *control = dynamic_cast<T *>(wxWindow::FindWindowById(id, frame));
    Require(control != nullptr, "a control is missing");
    return control;
}

// The window of the whole run. A close asks it to be destroyed; it stays, so
// the next input finds it, and the request is checked instead. Its device
// calls run as they are asked for: the simulated devices answer at once, and
// the outcomes are checked after each event, so a thread to wait on would
// add nothing but its waits.
class FuzzedFrame : public ZidovizezFrm {
public:
    FuzzedFrame() : ZidovizezFrm(nullptr, DeviceWorker::Runs::InPostersThread)
    {
        // The input says what the devices do, not the machine's own.
        FollowDevices(nullptr);
    }
    using ZidovizezFrm::OpenAgain;
    bool Destroy() override
    {
        DestroyRequested = true;
        return true;
    }
    bool DestroyRequested = false;
};

FuzzedFrame *Window = nullptr;

constexpr int ValueLabels[] = {ZidovizezFrm::ID_WXSTATICTEXT6, ZidovizezFrm::ID_WXSTATICTEXT7,
                               ZidovizezFrm::ID_WXSTATICTEXT8, ZidovizezFrm::ID_WXSTATICTEXT9};

// As the window was when built: placeholders in the value labels, nothing
// selected.
void ResetWindow(FuzzedFrame &frame)
{
    for (int id : ValueLabels) {
        wxStaticText *label = Control<wxStaticText>(&frame, id);
        label->SetLabelText(label->GetName());
        label->UnsetToolTip();
    }
    // Only where a list shows a setting: the toolkit's signal blocking
    // around a selection costs more than the check.
    for (int id : {ZidovizezFrm::ID_WXCHOICE1, ZidovizezFrm::ID_WXCHOICE2}) {
        wxChoice *list = Control<wxChoice>(&frame, id);
        if (list->GetSelection() != wxNOT_FOUND)
            list->SetSelection(wxNOT_FOUND);
    }
    frame.DestroyRequested = false;
}

std::string LabelOf(wxWindow *frame, int id)
{
    return Control<wxStaticText>(frame, id)->GetLabelText().utf8_string();
}

// Labels hold one line of text: no control character a device sent.
void CheckLabels(wxWindow *frame)
{
    for (int id : ValueLabels) {
        const wxString text = Control<wxStaticText>(frame, id)->GetLabelText();
        for (wxUniChar point : text)
            Require(!IsControlCharacter(point.GetValue()), "a label holds a control character");
    }
}

// After a scan the labels show what the devices answered, whole: the strings
// as sent (control characters replaced), nothing for a failed query.
void CheckScanShown(wxWindow *frame, const FuzzedServices &services)
{
    if (Link.MemberHit == 0) {
        Require(LabelOf(frame, ZidovizezFrm::ID_WXSTATICTEXT6) == "no devices", "no device, yet a product shows");
        return;
    }
    Require(LabelOf(frame, ZidovizezFrm::ID_WXSTATICTEXT8) == services.SerialNumber,
            "the serial number shows other than the device sent");
    Require(LabelOf(frame, ZidovizezFrm::ID_WXSTATICTEXT7) == services.Manufacturer,
            "the manufacturer shows other than the device sent");
    Require(LabelOf(frame, ZidovizezFrm::ID_WXSTATICTEXT6) == services.Product,
            "the product shows other than the device sent");
    const std::string version = LabelOf(frame, ZidovizezFrm::ID_WXSTATICTEXT9);
    if (services.Version) {
        char text[16];
        std::snprintf(text, sizeof text, "%x.%x", *services.Version >> 8, *services.Version & 0xFF);
        Require(version == text, "the version shows other than the device sent");
    } else {
        Require(version.empty(), "a version shows though the device gave none");
    }
}

// The lists show the settings of the report the device open now holds, or
// nothing: never another device's, never a pick the device did not take.
void CheckLists(wxWindow *frame, const FuzzedServices &services)
{
    const int pulse = Control<wxChoice>(frame, ZidovizezFrm::ID_WXCHOICE1)->GetSelection();
    const int ratio = Control<wxChoice>(frame, ZidovizezFrm::ID_WXCHOICE2)->GetSelection();
    const ConfigurationReport *held =
        Link.DeviceHandle == InvalidHandleValue ? nullptr : services.HeldBy(Link.DeviceHandle);
    if (!held) {
        Require(pulse == wxNOT_FOUND && ratio == wxNOT_FOUND, "a list shows a report not read from the device open now");
        return;
    }
    Require(pulse == DecodePulseWidth((*held)[ReportOffset::PulseWidth]).value_or(wxNOT_FOUND),
            "the pulse-width list shows other than the device holds");
    Require(ratio == DecodeEncoderRatio((*held)[ReportOffset::EncoderRatio]).value_or(wxNOT_FOUND),
            "the ratio list shows other than the device holds");
}

// What must hold between any two user events.
void CheckBetweenEvents(const FuzzedServices &services, bool closed)
{
    const SimulatedLedger &ledger = services.Sim.Tally();
    Require(!Link.DetailData, "a detail record outlived the examination of its interface");
    Require(Link.DeviceInfoSet == nullptr, "the interface set of a finished scan is still referenced");
    Require(ledger.SetsCreated == ledger.SetsDestroyed, "an interface set was not destroyed");
    Require(ledger.BadSetDestroys == 0, "an interface set was destroyed twice");
    Require(ledger.BadCloses == 0, "a handle was closed twice or never opened");
    Require(ledger.HandlesOpened == ledger.HandlesClosed + static_cast<int>(ledger.OpenHandles.size()),
            "the ledger's handle count is off");
    if (Link.DeviceHandle == InvalidHandleValue)
        Require(ledger.OpenHandles.empty(), "a handle was left open with no device in use");
    else
        Require(ledger.OpenHandles.size() == 1 && *ledger.OpenHandles.begin() == Link.DeviceHandle,
                "a handle other than the device in use is open");
    if (closed) {
        Require(!Link.InBuffer, "the string buffer outlived the window");
        Require(ledger.OpenHandles.empty(), "the device was left open after the window closed");
    }
}

// Bytes 64 to 127 of the string buffer are never the services' nor the
// program's to touch: any access to them stops the run.
void GuardStringBuffer()
{
#ifdef ZIDOVIZEZ_ASAN
    ASAN_POISON_MEMORY_REGION(Link.InBuffer.get() + StringWindowSize, InBufferSize - StringWindowSize);
#endif
}

void ReleaseStringBufferGuard()
{
#ifdef ZIDOVIZEZ_ASAN
    if (Link.InBuffer)
        ASAN_UNPOISON_MEMORY_REGION(Link.InBuffer.get() + StringWindowSize, InBufferSize - StringWindowSize);
#endif
}

// A wx assertion is a fault found, not a dialog to wait on.
void StopOnAssert(const wxString &file, int line, const wxString &func, const wxString &cond, const wxString &msg)
{
    std::fprintf(stderr, "wx assertion failed: %s:%d %s: %s %s\n", static_cast<const char *>(file.utf8_str()), line,
                 static_cast<const char *>(func.utf8_str()), static_cast<const char *>(cond.utf8_str()),
                 static_cast<const char *>(msg.utf8_str()));
    std::abort();
}

} // namespace

// Given by the fuzzer build only (fuzzer_defaults.cpp.in), not the replay.
void AddFuzzerDefaults(int *argc, char ***argv) __attribute__((weak));

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    if (AddFuzzerDefaults)
        AddFuzzerDefaults(argc, argv);
    // The toolkit sees none of the fuzzer's own options.
    static char *toolkitArgv[] = {(*argv)[0], nullptr};
    int toolkitArgc = 1;
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(toolkitArgc, toolkitArgv)) {
        std::fprintf(stderr, "cannot start the toolkit (is there a display?)\n");
        std::exit(1);
    }
    wxSetAssertHandler(StopOnAssert);
    Window = new FuzzedFrame;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    auto owned = std::make_unique<FuzzedServices>(in);
    FuzzedServices &services = *owned;
    InstallServices(std::move(owned));
    Link = LinkState{};
    GuardStringBuffer();
    // A closed window's device worker has ended: the next input opens it
    // again.
    if (Window->DestroyRequested)
        Window->OpenAgain();
    ResetWindow(*Window);
    FuzzedFrame &frame = *Window;

    AttachDevices(in, services.Sim);
    bool closed = false;
    for (int step = 0; step < 48 && !in.Empty(); ++step) {
        const std::size_t scansBefore = services.Sim.Tally().SetsCreated;
        switch (in.Below(8)) {
        case 0:
        case 1: frame_events::Activate(frame, in.Byte() & 1); break;
        case 2: frame_events::Repeat(frame); break;
        case 3:
        case 4:
            frame_events::Pick(*Control<wxChoice>(&frame, ZidovizezFrm::ID_WXCHOICE1),
                               static_cast<int>(in.Below(PulseWidthCount)));
            break;
        case 5:
        case 6:
            frame_events::Pick(*Control<wxChoice>(&frame, ZidovizezFrm::ID_WXCHOICE2),
                               static_cast<int>(in.Below(EncoderRatioCount)));
            break;
        default:
            ReleaseStringBufferGuard();
            frame.Close(true);
            Require(frame.DestroyRequested, "the window did not go when closed");
            Require(DeviceWorker::AllStopped(std::chrono::seconds(10)), "the device worker did not end");
            closed = true;
            break;
        }
        // The device answers at once: what the handlers asked for is done.
        frame_events::Settle(frame);
        CheckBetweenEvents(services, closed);
        CheckLabels(&frame);
        if (!closed) {
            if (static_cast<std::size_t>(services.Sim.Tally().SetsCreated) != scansBefore)
                CheckScanShown(&frame, services);
            CheckLists(&frame, services);
        }
    }
    if (!closed) {
        ReleaseStringBufferGuard();
        frame.Close(true);
        Require(frame.DestroyRequested, "the window did not go when closed");
        Require(DeviceWorker::AllStopped(std::chrono::seconds(10)), "the device worker did not end");
        CheckBetweenEvents(services, true);
    }
    InstallServices(nullptr);
    return 0;
}
