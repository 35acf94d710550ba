// Linux: interface paths are "<hidraw node>#vid_xxxx&pid_xxxx"; the rights to
// a node come from udev, which applies the packaged rule only when the device
// appears (or is re-triggered), not when the rule is installed.
#include "access_rights.h"

namespace zidovizez {

std::string AccessNode(const std::string &path)
{
    return path.substr(0, path.find('#'));
}

const char ReapplyAccessRules[] =
    "sudo udevadm control --reload-rules && sudo udevadm trigger --subsystem-match=hidraw --action=change";

} // namespace zidovizez
