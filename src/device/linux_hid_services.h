// HID services on Linux, through hidapi's hidraw back end.
//
// An interface's path is its hidraw node followed by the ids in the form the
// program matches on, "/dev/hidraw3#vid_1209&pid_5318"; hidraw paths carry no
// ids of their own.
#pragma once

#include "hid_services.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace zidovizez {

std::u16string LinuxInterfacePath(const std::string &node, std::uint16_t vendorId, std::uint16_t productId);
// The node an interface path names; empty when the path is not one of ours.
std::string LinuxNodeOfPath(const std::u16string &path);
// hidapi's strings are wchar_t (UTF-32 here); the services hand out UTF-16.
void WideToStringWindow(const wchar_t *text, void *buffer, std::size_t windowBytes);
// errno of a failed call, as the program explains failures.
ServiceError ServiceErrorOfErrno(int error);

} // namespace zidovizez
