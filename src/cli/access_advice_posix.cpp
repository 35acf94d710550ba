#include "access_rights.h"
#include "cli.h"

namespace zidovizez::cli {

std::string AccessDeniedAdvice(const std::string &path)
{
    const std::string node = AccessNode(path);
    return "Your account may not read and write " + node +
           ".\nThe package installs a udev rule that grants it (70-zidovizez.rules in the udev rules\n"
           "directory; from a source build, sudo cmake --install BUILD_DIR installs it).\n"
           "udev applies the rule when the device appears: unplug and replug it, or run\n"
           "    " + std::string(ReapplyAccessRules) + "\n"
           "then check with: ls -l " + node + "\n"
           "The rule gives access to the user at the machine's own seat; logged in over ssh, ask the\n"
           "administrator for access to the node.\n";
}

} // namespace zidovizez::cli
