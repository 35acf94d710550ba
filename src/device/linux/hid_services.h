// HID services on Linux: hidraw nodes found and described through libudev,
// opened and asked for feature reports with hidraw's own calls.
//
// An interface's path is its hidraw node followed by the ids in the form the
// program matches on, "/dev/hidraw3#vid_1209&pid_5318"; hidraw paths carry no
// ids of their own.
#pragma once

#include "../hid_services.h"

#include <locale.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zidovizez {

// The kernel's UTF-8 strings become wchar_t with mbstowcs, which follows the
// calling thread's LC_CTYPE: in the "C" locale a program starts in, every
// string with a character outside ASCII would come back empty. The program
// leaves the process's locale alone (it is the application's), so each
// conversion runs with one of these alive: a UTF-8 LC_CTYPE for the calling
// thread only, until it goes.
class Utf8Strings {
public:
    Utf8Strings();
    ~Utf8Strings();
    Utf8Strings(const Utf8Strings &) = delete;
    Utf8Strings &operator=(const Utf8Strings &) = delete;

private:
    static locale_t Utf8();
    locale_t Previous;
};

std::u16string LinuxInterfacePath(const std::string &node, std::uint16_t vendorId, std::uint16_t productId);
// The node an interface path names; empty when the path is not one of ours.
std::string LinuxNodeOfPath(const std::u16string &path);
// Wide strings are UTF-32 here; the services hand out UTF-16.
void WideToStringWindow(const wchar_t *text, void *buffer, std::size_t windowBytes);
// errno of a failed call, as the program explains failures.
ServiceError ServiceErrorOfErrno(int error);

} // namespace zidovizez
