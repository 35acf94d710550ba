// Windows: HID interfaces need no special rights; access is denied when
// another program holds the interface without sharing it.
#include "cli.h"

namespace zidovizez::cli {

std::string AccessDeniedAdvice(const std::string &path)
{
    return "Windows refused to open " + path +
           ".\nAnother program may hold the device without sharing it: close programs that use the\n"
           "device (for example the configuration window), then unplug and replug it.\n";
}

} // namespace zidovizez::cli
