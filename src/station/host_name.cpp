// The one platform call of the record: the machine's name.
#include "record.h"

#ifdef _WIN32
#include <cstdlib>
#else
#include <unistd.h>
#endif

namespace zidovizez::station {

std::string HostName()
{
#ifdef _WIN32
    const char *name = std::getenv("COMPUTERNAME");
    return name && *name ? name : "unknown";
#else
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0])
        return "unknown";
    return name;
#endif
}

} // namespace zidovizez::station
