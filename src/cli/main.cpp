#include "cli.h"
#include "station_service.h"
#include "work_pool.h"

#ifndef _WIN32
#include <csignal>
#endif
#include <cstdlib>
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
    const int exit = !args.empty() && args[0] == "station" ? zidovizez::cli::RunStation(args, std::cout, std::cerr)
                                                           : zidovizez::cli::RunCli(args, std::cout, std::cerr);
    // A watch stopped while a unit hung leaves its attempt waiting on the
    // device: end here, without tearing down the services under it.
    if (zidovizez::cli::WorkLeftRunning()) {
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(exit);
    }
    // The pool's threads are done; they end before the process does.
    zidovizez::cli::AwaitWorkLeftRunning();
    return exit;
}
