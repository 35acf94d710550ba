// Windows makes a device interface for every HID collection it binds: there
// is no table of nodes to run out of.
#include "unreachable_units.h"

namespace zidovizez::cli {

std::vector<UnreachableUnit> UnreachableUnits() { return {}; }

} // namespace zidovizez::cli
