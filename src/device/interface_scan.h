// Finding the HID interfaces of the device this build looks for, for tools
// other than the window (the window's own scan keeps its link state).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zidovizez {

// Walks every HID interface in the window's call order (class id, interface
// set, each interface by index, detail size, detail record) and calls visit
// with the path of each one whose path carries the device match text. visit
// runs while the set is alive, so it may open the interface as the window's
// scan does. The set is destroyed once, after the last interface. Works on its
// own state: the window's link state is left alone.
void ForEachMatchingInterface(const std::function<void(const std::u16string &path)> &visit);

// The paths ForEachMatchingInterface visits, in enumeration order.
std::vector<std::u16string> MatchingInterfacePaths();

} // namespace zidovizez
