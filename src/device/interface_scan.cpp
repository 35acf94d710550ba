#include "interface_scan.h"

#include "device_match.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zidovizez {

namespace {

constexpr std::size_t PathOffset = offsetof(SpDeviceInterfaceDetailData, DevicePath);

// The path in a record of size bytes: up to its first NUL or the record's
// end. A service may leave it unterminated, and an odd size ends mid-unit.
std::u16string PathInRecord(const std::uint8_t *record, std::size_t size)
{
    std::u16string path;
    for (std::size_t at = PathOffset; at + sizeof(char16_t) <= size; at += sizeof(char16_t)) {
        char16_t unit;
        std::memcpy(&unit, record + at, sizeof unit);
        if (unit == 0)
            break;
        path += unit;
    }
    return path;
}

} // namespace

InterfaceDetail ExamineInterface(HidServices &hid, DeviceInfoSetHandle DeviceInfoSet,
                                 const SpDeviceInterfaceData &DeviceInterfaceData, std::uint32_t &Length,
                                 std::unique_ptr<std::uint8_t[]> &DetailData, std::u16string &path)
{
    path.clear();
    Length = 0;
    hid.SetupDiGetDeviceInterfaceDetailW(DeviceInfoSet, DeviceInterfaceData, nullptr, 0, &Length);
    if (Length > MaxDetailDataSize)
        return InterfaceDetail::Failed;
    // Room for the fixed part even if the size query failed.
    const std::size_t size = std::max<std::size_t>(Length, sizeof(SpDeviceInterfaceDetailData));
    DetailData.reset(new (std::nothrow) std::uint8_t[size]());
    if (!DetailData)
        return InterfaceDetail::Failed;
    auto *detail = reinterpret_cast<SpDeviceInterfaceDetailData *>(DetailData.get());
    detail->cbSize = DetailDataFixedSize;
    if (!hid.SetupDiGetDeviceInterfaceDetailW(DeviceInfoSet, DeviceInterfaceData, detail,
                                              static_cast<std::uint32_t>(size), nullptr))
        return InterfaceDetail::Failed;
    try {
        path = PathInRecord(DetailData.get(), size);
    } catch (const std::bad_alloc &) {
        path.clear();
        return InterfaceDetail::Failed;
    }
    return PathMatches(path.c_str(), DeviceMatchText()) ? InterfaceDetail::Match : InterfaceDetail::OtherDevice;
}

bool ForEachMatchingInterface(const std::function<void(const std::u16string &path)> &visit)
{
    HidServices &hid = Services();
    Guid hidGuid;
    hid.HidD_GetHidGuid(hidGuid);
    const DeviceInfoSetHandle deviceInfoSet = hid.SetupDiGetClassDevsW(hidGuid, DigcfPresent | DigcfDeviceInterface);
    // The platform's "invalid handle" is all ones, not null.
    if (!deviceInfoSet || deviceInfoSet == reinterpret_cast<DeviceInfoSetHandle>(-1))
        return false;

    SpDeviceInterfaceData interfaceData;
    interfaceData.cbSize = sizeof(SpDeviceInterfaceData);
    std::uint32_t length = 0;
    std::unique_ptr<std::uint8_t[]> detailData;
    std::u16string path;
    bool whole = true;
    std::uint32_t memberIndex = 0;
    for (; hid.SetupDiEnumDeviceInterfaces(deviceInfoSet, hidGuid, memberIndex, interfaceData); ++memberIndex) {
        const InterfaceDetail found = ExamineInterface(hid, deviceInfoSet, interfaceData, length, detailData, path);
        detailData.reset();
        if (found == InterfaceDetail::Match)
            visit(path);
        whole = whole && found != InterfaceDetail::Failed;
    }
    // The walk ends at the first index with no interface; any other failure
    // there cuts it short.
    whole = whole && hid.LastError() == ServiceError::NotFound;
    hid.SetupDiDestroyDeviceInfoList(deviceInfoSet);
    return whole;
}

std::vector<std::u16string> MatchingInterfacePaths()
{
    std::vector<std::u16string> paths;
    ForEachMatchingInterface([&paths](const std::u16string &path) { paths.push_back(path); });
    return paths;
}

} // namespace zidovizez
