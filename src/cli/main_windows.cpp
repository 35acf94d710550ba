// Windows speaks UTF-16 to a console program: its arguments come as UTF-16
// (main's char arguments would be in the ANSI code page, which loses what it
// cannot spell, so "--serial Zé-1" would never match), and a console shows
// every character only when it is written as UTF-16. The commands speak
// UTF-8: arguments are turned into UTF-8 here, and what they print goes to a
// console as UTF-16 and to a file or pipe as the UTF-8 it is.
#include "cli.h"
#include "console_windows.h"
#include "work_pool.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::string ToUtf8(const wchar_t *text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return std::string();
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(size) - 1);
    return utf8;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(ToUtf8(argv[i]));
    int exit = 0;
    {
        const zidovizez::cli::ConsoleStream out(std::cout, STD_OUTPUT_HANDLE);
        const zidovizez::cli::ConsoleStream err(std::cerr, STD_ERROR_HANDLE);
        exit = zidovizez::cli::RunCli(args, std::cout, std::cerr);
    }
    // A watch stopped while a unit hung leaves its attempt waiting on the
    // device: end here, without tearing down the services under it.
    if (zidovizez::cli::WorkLeftRunning())
        std::_Exit(exit);
    // The pool's threads are done; they end before the process does.
    zidovizez::cli::AwaitWorkLeftRunning();
    return exit;
}
