#include "cli.h"

#ifndef _WIN32
#include <csignal>
#endif
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
#ifndef _WIN32
    // A reader that closed the pipe is a failed write to report, not a
    // signal that ends the program silently.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    const std::vector<std::string> args(argv + 1, argv + argc);
    return zidovizez::cli::RunCli(args, std::cout, std::cerr);
}
