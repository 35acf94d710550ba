// zidovizez-cli: the device's settings from a shell, a script or over ssh.
//
// The commands run on whatever HID services are installed (zidovizez::Services()),
// so the tests drive them in-process on simulated devices.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zidovizez::cli {

class WatchWait;

// Exit codes; scripts rely on them, so they never change meaning.
enum ExitCode : int {
    ExitOk = 0,
    ExitUsage = 2,        // bad arguments; nothing was opened or written
    ExitNoDevice = 3,     // no matching interface, or none that --serial/--path picks
    ExitAccessDenied = 4, // a matching interface could not be opened for lack of rights
    ExitDeviceError = 5,  // opening, reading or writing failed otherwise
    ExitNotVerified = 6,  // the write went out but the device does not hold it
    ExitAmbiguous = 7,    // set found several interfaces and was not told which
    ExitOutputFailed = 8, // the output could not be written (disk full, closed pipe)
    ExitRecordFailed = 9, // --record: the station's record could not take a row; the unit was left unwritten
};

// Runs one command line (without the program name). Results go to out, errors
// and advice to err, also with --json, where out gets exactly one JSON document
// whatever happens (help and version aside); watch writes one line per event.
// watch waits through events, or through the platform's wait when it is null.
int RunCli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
           WatchWait *events = nullptr);

// What to tell a user whose account may not open the interface at path:
// the platform's node and how to get the right to open it.
std::string AccessDeniedAdvice(const std::string &path);

} // namespace zidovizez::cli
