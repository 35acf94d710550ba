#include "startup_probe.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

double NowMs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Since the moment the launcher took just before starting us, or else since
// the kernel's start time of the process (in clock ticks, so coarser).
double MsSinceStart()
{
    if (const char *start = std::getenv("ZIDOVIZEZ_PROBE_START_NS"))
        return NowMs(CLOCK_MONOTONIC) - std::strtod(start, nullptr) / 1e6;
    std::ifstream statFile("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return NowMs(CLOCK_BOOTTIME) - std::stod(field) * 1e3 / double(sysconf(_SC_CLK_TCK));
}

} // namespace

void ReportReady()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("ready_ms=%.3f peak_rss_kb=%ld\n", MsSinceStart(), usage.ru_maxrss);
    std::fflush(stdout);
}
