// zidovizez-cli's Windows ends, on Windows' own calls (Wine's here): a
// console that takes no text, and a watch whose wait fails.
#include "cli.h"
#include "console_windows.h"
#include "platform_windows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

namespace zidovizez::cli {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

MessageWait WaitEndingWith(DWORD woke)
{
    return [woke](DWORD, const HANDLE *, DWORD, DWORD) { return woke; };
}

// Standard output that is a console in name only (redirected to NUL, say, by
// a program that checked too early): WriteConsoleW fails, and the answer is
// lost as on a full disk.
TEST(WindowsCli, AConsoleThatTakesNoTextIsAnOutputFailure)
{
    const HANDLE notAConsole = ::CreateFileW(L"NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(notAConsole, INVALID_HANDLE_VALUE);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--version"}, {"list", "--json"}, {"watch", "--json"}}) {
        SCOPED_TRACE(args.front());
        ConsoleBuffer console(notAConsole);
        std::ostream out(&console);
        std::ostringstream err;
        const auto events = WatchWaitWith(WaitEndingWith(WAIT_OBJECT_0));
        EXPECT_EQ(RunCli(args, out, err, events.get()), ExitOutputFailed);
        EXPECT_THAT(err.str(), HasSubstr("the output could not be written"));
    }
    ::CloseHandle(notAConsole);
}

// A wait that fails is an error line, and the watch ends with its exit status.
TEST(WindowsCli, AFailedWaitEndsTheWatchWithAnErrorAndItsExitStatus)
{
    struct Case {
        const char *Name;
        DWORD Woke;
        int Exit;
    };
    for (const Case &c : {Case{"stopped", WAIT_OBJECT_0, ExitOk}, Case{"failed", WAIT_FAILED, ExitDeviceError}}) {
        SCOPED_TRACE(c.Name);
        const auto events = WatchWaitWith(WaitEndingWith(c.Woke));
        std::ostringstream out, err;
        EXPECT_EQ(RunCli({"watch", "--json"}, out, err, events.get()), c.Exit);
        const std::vector<std::string> lines = Lines(out.str());
        ASSERT_FALSE(lines.empty());
        const Json last = Json::parse(lines.back());
        EXPECT_EQ(last["event"], "stopped") << out.str();
        EXPECT_EQ(last["exit_code"], c.Exit);
        if (c.Exit != ExitOk) {
            ASSERT_GE(lines.size(), 2u);
            const Json error = Json::parse(lines[lines.size() - 2]);
            EXPECT_EQ(error["event"], "error") << out.str();
            EXPECT_EQ(error["error"]["code"], "device_error");
            EXPECT_THAT(err.str(), HasSubstr("can no longer wait for device events"));
        }

        const auto textEvents = WatchWaitWith(WaitEndingWith(c.Woke));
        std::ostringstream text, textErr;
        EXPECT_EQ(RunCli({"watch"}, text, textErr, textEvents.get()), c.Exit);
        if (c.Exit != ExitOk) {
            EXPECT_THAT(text.str(), HasSubstr("error  waiting for device events failed"));
            EXPECT_THAT(text.str(), testing::EndsWith("stopped\n"));
        }
    }
}

// The stop requests reach a watch while it runs, and only then: once it has
// ended, Ctrl-C and SIGTERM do again what they did before it, and a console
// event meets no event of the ended watch.
TEST(WindowsCli, AWatchPutsBackTheStopHandlersItFound)
{
    const auto interrupt = std::signal(SIGINT, SIG_IGN);
    const auto terminate = std::signal(SIGTERM, SIG_IGN);
    for (int round = 0; round < 2; ++round) {
        const auto events = WatchWaitWith(WaitEndingWith(WAIT_OBJECT_0));
        std::ostringstream out, err;
        EXPECT_EQ(RunCli({"watch", "--json"}, out, err, events.get()), ExitOk);
    }
    EXPECT_EQ(std::signal(SIGINT, interrupt), SIG_IGN);
    EXPECT_EQ(std::signal(SIGTERM, terminate), SIG_IGN);
}

} // namespace
} // namespace zidovizez::cli
