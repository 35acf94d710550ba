// Windows: HID interfaces need no special rights; access is denied when
// another program holds the interface without sharing it.
#include "access_rights.h"

namespace zidovizez {

std::string AccessNode(const std::string &path)
{
    return path;
}

const char ReapplyAccessRules[] = "";

} // namespace zidovizez
