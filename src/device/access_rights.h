// What stands between a user and a unit the platform lists but will not
// open for them, shared by the command line's advice and the window's.
#pragma once

#include <string>

namespace zidovizez {

// The node the user's rights are checked on: on Linux the hidraw node of an
// interface path ("/dev/hidraw3" of "/dev/hidraw3#vid_..."), elsewhere the
// path itself.
std::string AccessNode(const std::string &path);

// Applies rules installed since the unit was plugged in to the units plugged
// in now; empty where the platform has no such step.
extern const char ReapplyAccessRules[];

} // namespace zidovizez
