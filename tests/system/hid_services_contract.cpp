/*
 * Holds each back end it is given to the same behaviour by running one set of parameterised tests
 * against it. A test plugs described devices through Controller and then acts as the program would
 * through the HidServices it hands out: a scan yields interface paths, the ids in a path pick the
 * match, opening the path yields a handle, and the report, string and attribute calls work on that
 * handle. What a device itself received is checked from the other side, through Writes. The
 * helpers note trouble with EXPECT and still return, so a test must check the handle before using
 * it.
 */
#include "hid_services_contract.h"

#include "device_match.h"
#include "device_strings.h"
#include "interface_scan.h"

#include <algorithm>
#include <cstring>

namespace zidovizez::testing {

// Runs before the test body on a fixture of its own, so each test starts with a new controller. A
// back end that cannot run here returns null with its reason; skipping in SetUp keeps the body
// from running, so the tests use Controller without a null check.
void HidServicesContract::SetUp()
{
    std::string whyNot;
    Controller = GetParam().Make(whyNot);
    if (!Controller)
        GTEST_SKIP() << whyNot;
}

namespace {

// Bytes handed to a string query: UTF-16 units take two bytes each, so 64 bytes hold 32 units.
constexpr std::uint32_t Window = 64;

// The interface paths one scan sees, in enumeration order.
std::vector<std::u16string> Scan(HidServices &hid)
{
    Guid guid;
    hid.HidD_GetHidGuid(guid);
    DeviceInfoSetHandle set = hid.SetupDiGetClassDevsW(guid, DigcfPresent | DigcfDeviceInterface);
    std::vector<std::u16string> paths;
    SpDeviceInterfaceData data;
    // The size goes in before the first enumeration, because a record with another size is refused
    // and the scan would then look empty.
    data.cbSize = sizeof data;
    std::uint32_t length = 0;
    std::unique_ptr<std::uint8_t[]> detail;
    std::u16string path;
    for (std::uint32_t index = 0; hid.SetupDiEnumDeviceInterfaces(set, guid, index, data); ++index) {
        // An interface whose details cannot be had is left out without ending the scan; with any
        // other outcome its path is kept.
        if (ExamineInterface(hid, set, data, length, detail, path) != InterfaceDetail::Failed)
            paths.push_back(path);
    }
    // EXPECT rather than ASSERT, which returns without a value and so does not compile in a
    // function that returns one.
    EXPECT_TRUE(hid.SetupDiDestroyDeviceInfoList(set));
    return paths;
}

} // namespace

std::vector<std::u16string> MatchingPaths(HidServices &hid, std::uint16_t vendorId, std::uint16_t productId)
{
    std::vector<std::u16string> matching;
    for (const std::u16string &path : Scan(hid)) {
        if (PathMatches(path.c_str(), DeviceMatchText(vendorId, productId)))
            matching.push_back(path);
    }
    return matching;
}

FileHandle Open(HidServices &hid, const std::u16string &path)
{
    // A failure comes back as InvalidHandleValue, with the reason in LastError; on success the
    // caller has to close the handle.
    return hid.CreateFileW(path.c_str(), GenericRead | GenericWrite, FileShareRead | FileShareWrite,
                           OpenExisting, FileAttributeNormal);
}

namespace {

// Opens the one matching interface a scan sees.
FileHandle OpenOnlyMatch(HidServices &hid)
{
    const auto paths = MatchingPaths(hid);
    EXPECT_EQ(paths.size(), 1u);
    // With no match the tests get InvalidHandleValue and stop at their own ASSERT_NE. With two,
    // the count check has already failed the test, and the last path is opened so that it can go
    // on.
    return paths.empty() ? InvalidHandleValue : Open(hid, paths.back());
}

std::string Text(HidServices &hid, FileHandle handle,
                 bool (HidServices::*query)(FileHandle, void *, std::uint32_t))
{
    std::uint8_t buffer[Window];
    // Nonzero filler: in a zeroed buffer a query that forgot its terminating NUL would still seem
    // to have written one.
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_TRUE((hid.*query)(handle, buffer, Window));
    return ToUtf8(DecodeStringWindow(buffer, Window));
}

ConfigurationReport Report(std::initializer_list<std::uint8_t> bytes)
{
    ConfigurationReport report{};
    std::copy(bytes.begin(), bytes.end(), report.begin());
    return report;
}

ConfigurationReport ReportOf(const TestDevice &device)
{
    ConfigurationReport report{};
    // Stored has no report ID, so it goes in one place along and byte 0 stays 0: a device storing
    // 120, 4, 0xFF and so on reads as 0, 120, 4, 0xFF and so on.
    std::copy(device.Stored.begin(), device.Stored.end(), report.begin() + 1);
    return report;
}

bool Read(HidServices &hid, FileHandle handle, ConfigurationReport &report)
{
    // Byte 0 tells HidD_GetFeature which report is wanted. It is set even when the call then
    // fails, so a test that compares the report with an earlier copy must start it with 0.
    report[0] = 0;
    return hid.HidD_GetFeature(handle, report.data(), static_cast<std::uint32_t>(report.size()));
}

} // namespace

TEST_P(HidServicesContract, FindsThePluggedDeviceByTheIdsInItsPathAndReportsWhatItCarries)
{
    HidServices &hid = Controller->Services();
    EXPECT_TRUE(MatchingPaths(hid).empty());

    TestDevice model;
    model.SerialNumber = "Z5318-FOUND";
    model.Version = 0x1A0F;
    Controller->Plug(model);
    // Another maker's device with the same product id is passed over.
    TestDevice other;
    // One less than the 0x1209 that MatchingPaths looks for by default, so OpenOnlyMatch finds a
    // single path only if the vendor id is compared too.
    other.VendorId = 0x1208;
    other.SerialNumber = "OTHER-MAKER";
    Controller->Plug(other);

    const FileHandle handle = OpenOnlyMatch(hid);
    ASSERT_NE(handle, InvalidHandleValue);
    HidAttributes attributes;
    attributes.Size = sizeof attributes;
    EXPECT_TRUE(hid.HidD_GetAttributes(handle, attributes));
    EXPECT_EQ(attributes.VendorID, 0x1209);
    EXPECT_EQ(attributes.ProductID, 0x5318);
    // Some back ends cannot pass on the version and the maker's name; they must then report 0 and
    // an empty string.
    const bool carried = Controller->CarriesManufacturerAndVersion();
    EXPECT_EQ(attributes.VersionNumber, carried ? model.Version : 0);
    EXPECT_EQ(Text(hid, handle, &HidServices::HidD_GetProductString), "Model 5318");
    EXPECT_EQ(Text(hid, handle, &HidServices::HidD_GetSerialNumberString), "Z5318-FOUND");
    EXPECT_EQ(Text(hid, handle, &HidServices::HidD_GetManufacturerString), carried ? model.Manufacturer : "");
    EXPECT_TRUE(hid.CloseHandle(handle));
}

TEST_P(HidServicesContract, CutsALongStringToThirtyTwoCodeUnitsWithoutANul)
{
    HidServices &hid = Controller->Services();
    TestDevice model;
    model.SerialNumber = "0123456789abcdefghijklmnopqrstuvwxyzABCD"; // 40 characters
    Controller->Plug(model);
    const FileHandle handle = OpenOnlyMatch(hid);
    ASSERT_NE(handle, InvalidHandleValue);

    std::uint8_t buffer[2 * Window] = {};
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_TRUE(hid.HidD_GetSerialNumberString(handle, buffer, Window));
    // Ten digits and the 22 letters a to v fill the 32 units. The full window leaves no room for a
    // NUL, so decoding has to stop at its end.
    EXPECT_EQ(ToUtf8(DecodeStringWindow(buffer, Window)), model.SerialNumber.substr(0, 32));
    EXPECT_EQ(buffer[Window], 0xEE) << "wrote past the window";
    hid.CloseHandle(handle);
}

// Names and serials as devices send them, in any language: UTF-8 on the
// kernel's side, UTF-16 in the window, whatever the process's locale.
TEST_P(HidServicesContract, StringsInAnyLanguageComeAsSentAndCutBetweenCharacters)
{
    HidServices &hid = Controller->Services();
    TestDevice model;
    model.Product = "Mod\u00E8le \u65E5\u672C \U0001F39B"; // 11 units: the emoji takes two
    model.SerialNumber = "\u00E9\u65E5\u672C\U0001F39B-" + std::string(26, '7') + "\U0001F39B";
    Controller->Plug(model);
    const FileHandle handle = OpenOnlyMatch(hid);
    ASSERT_NE(handle, InvalidHandleValue);

    EXPECT_EQ(Text(hid, handle, &HidServices::HidD_GetProductString), model.Product);
    // é日本🎛- is 6 units, then 26 more: the window is full before the last
    // emoji, which must not come half.
    std::uint8_t buffer[2 * Window];
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_TRUE(hid.HidD_GetSerialNumberString(handle, buffer, Window));
    EXPECT_EQ(ToUtf8(DecodeStringWindow(buffer, Window)), "\u00E9\u65E5\u672C\U0001F39B-" + std::string(26, '7'));
    EXPECT_EQ(buffer[Window], 0xEE) << "wrote past the window";
    hid.CloseHandle(handle);
}

// Every back end refuses a record whose size field is not the record's own,
// as the platform does, so a caller that gets it wrong fails everywhere.
TEST_P(HidServicesContract, RecordsWithAnotherSizeFieldAreRefused)
{
    HidServices &hid = Controller->Services();
    Controller->Plug(TestDevice{});
    Guid guid;
    hid.HidD_GetHidGuid(guid);
    DeviceInfoSetHandle set = hid.SetupDiGetClassDevsW(guid, DigcfPresent | DigcfDeviceInterface);
    SpDeviceInterfaceData data;
    data.cbSize = sizeof data;
    ASSERT_TRUE(hid.SetupDiEnumDeviceInterfaces(set, guid, 0, data));
    std::uint32_t length = 0;
    // Asks for the size alone. The result is not checked because on the platform such a call
    // returns false even as it fills in the length.
    hid.SetupDiGetDeviceInterfaceDetailW(set, data, nullptr, 0, &length);
    ASSERT_GT(length, DetailDataFixedSize);
    std::vector<std::uint8_t> record(length, 0xEE);
    auto *detail = reinterpret_cast<SpDeviceInterfaceDetailData *>(record.data());

    // The total length is among the wrong values because it is an easy mistake: cbSize takes the
    // size of the record's fixed part, while the allocated length goes in as an argument.
    for (const std::uint32_t wrong : {0u, 4u, 8u, static_cast<std::uint32_t>(length)}) {
        SCOPED_TRACE(wrong);
        detail->cbSize = wrong;
        EXPECT_FALSE(hid.SetupDiGetDeviceInterfaceDetailW(set, data, detail, length, nullptr));
        EXPECT_EQ(record[length - 1], 0xEE) << "a refused record was written";
    }
    detail->cbSize = DetailDataFixedSize;
    // A copy that differs in its size field alone, so a refusal can have no other cause. The
    // detail record was put right first for the same reason.
    SpDeviceInterfaceData other = data;
    other.cbSize = sizeof other + 4;
    EXPECT_FALSE(hid.SetupDiEnumDeviceInterfaces(set, guid, 0, other));
    EXPECT_FALSE(hid.SetupDiGetDeviceInterfaceDetailW(set, other, detail, length, nullptr));
    // Comes last to show that the same set, interface and buffer work once the sizes are right,
    // even after the refused calls.
    EXPECT_TRUE(hid.SetupDiGetDeviceInterfaceDetailW(set, data, detail, length, nullptr)) << "the record as it should be";
    EXPECT_TRUE(hid.SetupDiDestroyDeviceInfoList(set));
}

TEST_P(HidServicesContract, ReadsTheWholeReportWithReportIdZero)
{
    HidServices &hid = Controller->Services();
    TestDevice model;
    model.SerialNumber = "Z5318-READ";
    model.Stored = {120, 4, 0xFF, 0x80, 0x01, 0x02, 0x03, 0xFE};
    Controller->Plug(model);
    const FileHandle handle = OpenOnlyMatch(hid);
    ASSERT_NE(handle, InvalidHandleValue);

    ConfigurationReport report{};
    ASSERT_TRUE(Read(hid, handle, report));
    EXPECT_EQ(report, ReportOf(model));
    hid.CloseHandle(handle);
}

TEST_P(HidServicesContract, AWriteReachesTheDeviceAsExactlyTheNineBytesSentAndReadsBack)
{
    HidServices &hid = Controller->Services();
    TestDevice model;
    model.SerialNumber = "Z5318-WRITE";
    const int device = Controller->Plug(model);
    const FileHandle handle = OpenOnlyMatch(hid);
    ASSERT_NE(handle, InvalidHandleValue);

    ConfigurationReport sent = Report({0, 55, 3, 0x01, 0x00, 0x5A, 0x18, 0x00, 0x00});
    ASSERT_TRUE(hid.HidD_SetFeature(handle, sent.data(), static_cast<std::uint32_t>(sent.size())));
    // A different second write tells the last value from the first: the device must log both in
    // order, and the read must give back 120, 1 and not 55, 3.
    sent = Report({0, 120, 1, 0x01, 0x00, 0x5A, 0x18, 0x00, 0x00});
    ASSERT_TRUE(hid.HidD_SetFeature(handle, sent.data(), static_cast<std::uint32_t>(sent.size())));

    EXPECT_EQ(Controller->Writes(device),
              (std::vector<ConfigurationReport>{Report({0, 55, 3, 0x01, 0x00, 0x5A, 0x18, 0x00, 0x00}), sent}));
    ConfigurationReport back{};
    ASSERT_TRUE(Read(hid, handle, back));
    EXPECT_EQ(back, sent);
    hid.CloseHandle(handle);
}

// One way for a device to fail and what it must lead to. Read and write are both tried in every
// case, so a flag left false demands that the call still works despite the fault.
struct FaultCase {
    const char *Name;
    void (*Apply)(TestDevice &);
    bool ReadFails;
    bool WriteFails;
    std::vector<ServiceError> Errors; // any of these explains the failure

    bool Explains(ServiceError error) const { return std::find(Errors.begin(), Errors.end(), error) != Errors.end(); }
};

TEST_P(HidServicesContract, AFaultyDeviceFailsTheCallAndLeavesTheReportAsItWas)
{
    // ReadLength counts the report ID, as hidraw does: 7 means the ID and six of the eight data
    // bytes, 1 means the ID with no data.
    const FaultCase cases[] = {
        // A refusal is a stall (EPIPE) on USB; the kernel's uhid driver turns
        // a device's error answer into EIO. Either way the call fails.
        {"refused read", [](TestDevice &d) { d.RefusesRead = true; }, true, false,
         {ServiceError::DeviceRefused, ServiceError::Io}},
        {"read answered with 7 bytes", [](TestDevice &d) { d.ReadLength = 7; }, true, false,
         {ServiceError::ShortTransfer}},
        {"read answered with the report ID only", [](TestDevice &d) { d.ReadLength = 1; }, true, false,
         {ServiceError::ShortTransfer}},
        {"refused write", [](TestDevice &d) { d.RefusesWrite = true; }, false, true,
         {ServiceError::DeviceRefused, ServiceError::Io}},
    };
    HidServices &hid = Controller->Services();
    int n = 0;
    for (const FaultCase &fault : cases) {
        SCOPED_TRACE(fault.Name);
        TestDevice model;
        model.SerialNumber = "Z5318-FAULT-" + std::to_string(n++);
        fault.Apply(model);
        const int device = Controller->Plug(model);
        const FileHandle handle = OpenOnlyMatch(hid);
        ASSERT_NE(handle, InvalidHandleValue);

        // Distinct bytes, so that even a partial write shows, and a leading 0 because Read stores
        // that itself.
        ConfigurationReport report = Report({0, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x11, 0x22});
        const ConfigurationReport before = report;
        EXPECT_EQ(Read(hid, handle, report), !fault.ReadFails);
        if (fault.ReadFails) {
            EXPECT_EQ(report, before);
            EXPECT_TRUE(fault.Explains(hid.LastError())) << Describe(hid.LastError());
        }

        ConfigurationReport sent = Report({0, 35, 4, 0x01, 0x00, 0x5A, 0x18, 0x00, 0x00});
        EXPECT_EQ(hid.HidD_SetFeature(handle, sent.data(), static_cast<std::uint32_t>(sent.size())),
                  !fault.WriteFails);
        if (fault.WriteFails) {
            EXPECT_TRUE(fault.Explains(hid.LastError())) << Describe(hid.LastError());
            EXPECT_TRUE(Controller->Writes(device).empty());
            // Possible because the case that refuses writes still answers reads. The device must
            // hold what it was plugged with, not the bytes just sent.
            ASSERT_TRUE(Read(hid, handle, report));
            EXPECT_EQ(report, ReportOf(model)) << "a refused write changed the device";
        }
        hid.CloseHandle(handle);
        // OpenOnlyMatch expects a single match, so this device has to go before the next round
        // plugs its own.
        Controller->Unplug(device);
    }
}

TEST_P(HidServicesContract, AnUnpluggedDeviceLeavesTheScanAndItsOpenHandleFails)
{
    HidServices &hid = Controller->Services();
    TestDevice model;
    model.SerialNumber = "Z5318-UNPLUG";
    const int device = Controller->Plug(model);
    const FileHandle handle = OpenOnlyMatch(hid);
    ASSERT_NE(handle, InvalidHandleValue);
    const std::u16string path = MatchingPaths(hid).at(0);

    Controller->Unplug(device);
    EXPECT_TRUE(MatchingPaths(hid).empty());
    ConfigurationReport report = Report({0, 1, 2, 3, 4, 5, 6, 7, 8});
    const ConfigurationReport before = report;
    EXPECT_FALSE(Read(hid, handle, report));
    EXPECT_EQ(hid.LastError(), ServiceError::NotFound) << Describe(hid.LastError());
    EXPECT_EQ(report, before);
    EXPECT_FALSE(hid.HidD_SetFeature(handle, report.data(), static_cast<std::uint32_t>(report.size())));
    EXPECT_EQ(hid.LastError(), ServiceError::NotFound) << Describe(hid.LastError());
    // hidapi answers string queries from what it learnt at open, so on the
    // kernel they still succeed; the simulated back end asks the device,
    // which is gone. Either way no other device's string comes back.
    std::uint8_t buffer[Window] = {};
    if (hid.HidD_GetSerialNumberString(handle, buffer, Window))
        EXPECT_EQ(ToUtf8(DecodeStringWindow(buffer, Window)), "Z5318-UNPLUG");
    else
        EXPECT_EQ(hid.LastError(), ServiceError::NotFound) << Describe(hid.LastError());
    EXPECT_TRUE(hid.CloseHandle(handle)) << "the handle is still ours to close";
    EXPECT_EQ(Open(hid, path), InvalidHandleValue);
    EXPECT_EQ(hid.LastError(), ServiceError::NotFound) << Describe(hid.LastError());
}

TEST_P(HidServicesContract, TwoMatchingDevicesAreEnumeratedInTheOrderTheyWerePlugged)
{
    HidServices &hid = Controller->Services();
    TestDevice first;
    first.SerialNumber = "Z5318-FIRST";
    TestDevice second;
    second.SerialNumber = "Z5318-SECOND";
    Controller->Plug(first);
    Controller->Plug(second);

    const auto paths = MatchingPaths(hid);
    ASSERT_EQ(paths.size(), 2u);
    std::vector<std::string> serials;
    for (const std::u16string &path : paths) {
        const FileHandle handle = Open(hid, path);
        ASSERT_NE(handle, InvalidHandleValue);
        serials.push_back(Text(hid, handle, &HidServices::HidD_GetSerialNumberString));
        hid.CloseHandle(handle);
    }
    EXPECT_EQ(serials, (std::vector<std::string>{"Z5318-FIRST", "Z5318-SECOND"}));
}

TEST_P(HidServicesContract, ANodeTheUserMayNotOpenIsListedButDoesNotOpen)
{
    HidServices &hid = Controller->Services();
    TestDevice model;
    model.SerialNumber = "Z5318-DENIED";
    const int device = Controller->Plug(model);
    Controller->WithoutAccess(device, [&] {
        const auto paths = MatchingPaths(hid);
        // Inside a lambda ASSERT leaves only the lambda, so WithoutAccess still gets to restore
        // the rights.
        ASSERT_EQ(paths.size(), 1u);
        EXPECT_EQ(Open(hid, paths[0]), InvalidHandleValue);
        EXPECT_EQ(hid.LastError(), ServiceError::AccessDenied) << Describe(hid.LastError());
    });
}

TEST_P(HidServicesContract, CallsOnTheInvalidOrAClosedHandleFailAndChangeNothing)
{
    HidServices &hid = Controller->Services();
    TestDevice model;
    model.SerialNumber = "Z5318-CLOSED";
    Controller->Plug(model);
    const FileHandle closed = OpenOnlyMatch(hid);
    ASSERT_NE(closed, InvalidHandleValue);
    ASSERT_TRUE(hid.CloseHandle(closed));

    // Nothing is opened after the close, so the closed value has had no chance to stand for
    // another open handle.
    for (const FileHandle handle : {InvalidHandleValue, closed}) {
        ConfigurationReport report = Report({0, 9, 9, 9, 9, 9, 9, 9, 9});
        const ConfigurationReport before = report;
        EXPECT_FALSE(Read(hid, handle, report));
        EXPECT_EQ(report, before);
        EXPECT_FALSE(hid.HidD_SetFeature(handle, report.data(), static_cast<std::uint32_t>(report.size())));
        EXPECT_EQ(hid.LastError(), ServiceError::InvalidHandle);
        std::uint8_t buffer[Window] = {7};
        EXPECT_FALSE(hid.HidD_GetSerialNumberString(handle, buffer, Window));
        EXPECT_EQ(buffer[0], 7);
        EXPECT_FALSE(hid.CloseHandle(handle));
    }
}

} // namespace zidovizez::testing
