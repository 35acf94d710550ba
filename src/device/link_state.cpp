#include "link_state.h"

namespace zidovizez {

LinkState Link;

void CloseDevice()
{
    if (Link.DeviceHandle != InvalidHandleValue) {
        Services().CloseHandle(Link.DeviceHandle);
        Link.DeviceHandle = InvalidHandleValue;
    }
    Link.ConfigurationRead = false;
}

bool ReadConfiguration()
{
    ConfigurationReport report = Link.Configuration;
    report[ReportOffset::ReportId] = 0;
    if (!Services().HidD_GetFeature(Link.DeviceHandle, report.data(), ConfigurationReportSize))
        return false;
    Link.Configuration = report;
    Link.ConfigurationRead = true;
    return true;
}

bool WriteConfiguration()
{
    Link.Configuration[ReportOffset::ReportId] = 0;
    return Services().HidD_SetFeature(Link.DeviceHandle, Link.Configuration.data(), ConfigurationReportSize);
}

} // namespace zidovizez
