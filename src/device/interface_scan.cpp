#include "interface_scan.h"

#include "device_match.h"
#include "hid_services.h"

#include <algorithm>
#include <cstdint>
#include <memory>

namespace zidovizez {

void ForEachMatchingInterface(const std::function<void(const std::u16string &path)> &visit)
{
    HidServices &hid = Services();
    Guid hidGuid;
    hid.HidD_GetHidGuid(hidGuid);
    const DeviceInfoSetHandle deviceInfoSet = hid.SetupDiGetClassDevsW(hidGuid, DigcfPresent | DigcfDeviceInterface);
    const std::u16string matchText = DeviceMatchText();

    SpDeviceInterfaceData interfaceData;
    interfaceData.cbSize = sizeof(SpDeviceInterfaceData);
    for (std::uint32_t memberIndex = 0;
         hid.SetupDiEnumDeviceInterfaces(deviceInfoSet, hidGuid, memberIndex, interfaceData); ++memberIndex) {
        std::uint32_t length = 0;
        hid.SetupDiGetDeviceInterfaceDetailW(deviceInfoSet, interfaceData, nullptr, 0, &length);
        // As in the window: room for the fixed part even if the size query
        // failed, and a NUL past the end whatever the service wrote.
        const std::size_t size = std::max<std::size_t>(length, sizeof(SpDeviceInterfaceDetailData));
        std::unique_ptr<std::uint8_t[]> detailData(new std::uint8_t[size + sizeof(char16_t)]());
        auto *detail = reinterpret_cast<SpDeviceInterfaceDetailData *>(detailData.get());
        detail->cbSize = DetailDataFixedSize;
        if (hid.SetupDiGetDeviceInterfaceDetailW(deviceInfoSet, interfaceData, detail,
                                                 static_cast<std::uint32_t>(size), nullptr) &&
            PathMatches(detail->DevicePath, matchText)) {
            visit(std::u16string(detail->DevicePath));
        }
    }
    hid.SetupDiDestroyDeviceInfoList(deviceInfoSet);
}

std::vector<std::u16string> MatchingInterfacePaths()
{
    std::vector<std::u16string> paths;
    ForEachMatchingInterface([&paths](const std::u16string &path) { paths.push_back(path); });
    return paths;
}

} // namespace zidovizez
