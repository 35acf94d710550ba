// zidovizez-cli run in-process on simulated devices: what it prints, what it
// writes to the device, its exit codes, and that it releases what it opens.
#include "cli.h"

#include "records_command.h"

#include "watch_events.h"
#include "device_match.h"
#include "unreachable_units.h"
#include "work_pool.h"
#include "simulated/hid_services.h"

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

using namespace zidovizez;
using cli::RunCli;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;

namespace {

// The advice that follows "permission denied" is the platform's: on Linux the
// udev rule for the hidraw node, on Windows the program holding the device.
#ifdef _WIN32
constexpr char AccessAdviceMark[] = "Windows refused to open";
::testing::Matcher<std::string> GivesAccessAdvice(const std::string &node)
{
    return AllOf(HasSubstr("Windows refused to open " + node), HasSubstr("replug"));
}
#else
// Also looked for where it must not be: a failure that has nothing to do with access may not
// contain it. It therefore has to be a piece of the text that GivesAccessAdvice matches.
constexpr char AccessAdviceMark[] = "udevadm";
::testing::Matcher<std::string> GivesAccessAdvice(const std::string &node)
{
    // The full stop belongs to the search: "write /sim/hid1." is not found in a message about
    // /sim/hid10, nor in one that gives the whole interface path with its # part.
    return AllOf(HasSubstr("write " + node + "."), HasSubstr("70-zidovizez.rules"), HasSubstr("udevadm trigger"),
                 HasSubstr("replug"));
}
#endif

// What one run left behind. Exit starts at -1 so that a run that never returned a code does not
// pass for a successful one.
struct CliRun {
    int Exit = -1;
    std::string Out;
    std::string Err;
    // Parses Out anew at each call and throws unless it is exactly one JSON document, so stray
    // text beside the JSON fails the test too. The output of watch, one document per line, goes
    // through JsonLines instead.
    Json Doc() const { return Json::parse(Out); }
};

// Runs the command against simulated HID services installed in place of the real ones. The
// installed services own the simulated devices; Sim is only a pointer into them, and becomes
// invalid as soon as others are installed. Table tests call Unplug for each case, which gives them
// new devices numbered from 0.
class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before Unplug, which drops whatever InstallServices hands back: the services
        // found here are kept for TearDown to put back.
        Previous = InstallServices(nullptr);
        Unplug();
#ifndef _WIN32
        // The machine's own HID devices are none of the tests' business.
        cli::UseSysfsRoot("/nonexistent");
#endif
    }
    void TearDown() override
    {
        // An attempt a stopped watch left (or a failed test) waits on its device no longer.
        for (const auto &hold : Holds)
            hold->Release();
        // Comes after the releases, or it would wait for a call that is still held, and before the
        // services are exchanged, because an attempt still running works on the simulated devices
        // that go away with them.
        cli::AwaitWorkLeftRunning();
        InstallServices(std::move(Previous));
    }

    // A machine with no devices attached.
    void Unplug()
    {
        // Sim is taken before the ownership moves on. The services replaced are destroyed here,
        // and with them their devices, faults and ledger, so ids and references from before this
        // call no longer mean anything.
        auto services = std::make_unique<SimulatedHidServices>();
        Sim = services.get();
        InstallServices(std::move(services));
    }

    std::size_t AttachModel(const std::u16string &serial = u"Z5318-000142")
    {
        // Returns the id that Sim->Device takes. Ids count all attached devices from 0 in order,
        // keyboards included, and the default path carries the id: a model attached after one
        // keyboard is /sim/hid1.
        return Sim->Attach(SimulatedModel5318(VendorId, ProductId, serial));
    }
    std::size_t AttachKeyboard() { return Sim->Attach(SimulatedKeyboard()); }

    // Every run must leave the services as it found them: each set destroyed,
    // each handle closed once.
    CliRun Cli(std::vector<std::string> args)
    {
        // Makes the ledger that of one run. A count that a test reads after several runs is
        // therefore the count of the last one.
        Sim->ClearLedger();
        std::ostringstream out, err;
        CliRun run;
        run.Exit = RunCli(args, out, err);
        run.Out = out.str();
        run.Err = err.str();
        EXPECT_TRUE(Sim->Ledger().Balanced()) << "opened " << Sim->Ledger().HandlesOpened << ", closed "
                                              << Sim->Ledger().HandlesClosed;
        EXPECT_EQ(Sim->Ledger().HandlesOpened, Sim->Ledger().HandlesClosed);
        // A run scans once at most. It is not exactly one, because bad arguments, --help and
        // --version end the run before any scan.
        EXPECT_LE(Sim->Ledger().SetsCreated, 1);
        return run;
    }

    // A hold on a device's calls, released when the test ends at the latest.
    std::shared_ptr<SimulatedHold> Hold()
    {
        // The fixture keeps a share of its own, so TearDown can release the hold even if a failed
        // assertion made the test return early. The caller puts the same object into a device's
        // faults.
        Holds.push_back(std::make_shared<SimulatedHold>());
        return Holds.back();
    }

    SimulatedHidServices *Sim = nullptr;
    std::unique_ptr<HidServices> Previous;
    std::vector<std::shared_ptr<SimulatedHold>> Holds;
};

// What a newly attached model holds: a pulse width of 50 ms in byte 1 and an encoder ratio of 1 :
// 2 in byte 2. Tests that write compare the whole report, so a change to any of the other bytes
// shows as well.
const ConfigurationReport StoredReport{0, 50, 2, 0x01, 0x00, 0x5A, 0x18, 0x00, 0x00};

// ------------------------------------------------------------------- list

TEST_F(CliTest, ListShowsEveryFieldOfOneDevice)
{
    // Takes id 0, which is why the model below is hid1. As the whole output is compared, a
    // keyboard that slipped into the list would fail the test.
    AttachKeyboard();
    AttachModel();
    const CliRun run = Cli({"list"});
    EXPECT_EQ(run.Exit, cli::ExitOk);
    EXPECT_EQ(run.Out, "/sim/hid1#vid_1209&pid_5318\n"
                       "    vendor:product  1209:5318\n"
                       "    version         1.1\n"
                       "    manufacturer    Zidovizez Instruments\n"
                       "    product         Model 5318\n"
                       "    serial number   Z5318-000142\n"
                       "    can be opened   yes\n");
    EXPECT_EQ(run.Err, "");
}

TEST_F(CliTest, ListFollowsTheWindowsCallOrder)
{
    AttachModel();
    Cli({"list"});
    // The detail call comes twice per interface, first for the size and then for the data, as the
    // Windows API asks. The second enumeration call is the one that finds no further interface.
    // Origin and strings are asked for in a fixed place, the set of interfaces is destroyed before
    // the handle is closed, and both happen once.
    EXPECT_THAT(Sim->Ledger().Calls,
                ElementsAre("HidD_GetHidGuid", "SetupDiGetClassDevsW", "SetupDiEnumDeviceInterfaces",
                            "SetupDiGetDeviceInterfaceDetailW", "SetupDiGetDeviceInterfaceDetailW", "InterfaceOrigin",
                            "CreateFileW", "HidD_GetAttributes", "HidD_GetSerialNumberString", "HidD_GetManufacturerString",
                            "HidD_GetProductString", "SetupDiEnumDeviceInterfaces", "SetupDiDestroyDeviceInfoList",
                            "CloseHandle"));
}

TEST_F(CliTest, ListJsonForNoneOneAndSeveralDevices)
{
    struct Case {
        int Devices;
        int Exit;
    };
    // The keyboard has id 0, so with three devices the paths run from hid1 to hid3 and the serial
    // numbers from SN0 to SN2: the last entry must be hid3 with SN2.
    for (const Case c : {Case{0, cli::ExitNoDevice}, Case{1, cli::ExitOk}, Case{3, cli::ExitOk}}) {
        SCOPED_TRACE(c.Devices);
        Unplug();
        AttachKeyboard();
        for (int i = 0; i < c.Devices; ++i)
            AttachModel(u"SN" + std::u16string(1, char16_t(u'0' + i)));
        const CliRun run = Cli({"list", "--json"});
        EXPECT_EQ(run.Exit, c.Exit);
        const Json doc = run.Doc();
        EXPECT_EQ(doc["command"], "list");
        EXPECT_EQ(doc["exit_code"], c.Exit);
        // An assertion that ends the test, because the code below takes the last element of this
        // array.
        ASSERT_EQ(doc["devices"].size(), std::size_t(c.Devices));
        if (c.Devices == 0) {
            EXPECT_EQ(doc["error"]["code"], "no_device");
            // With --json the reason still goes to the error stream in words, while the output
            // stays a single document.
            EXPECT_THAT(run.Err, HasSubstr("no HID interface path contains vid_1209&pid_5318"));
            continue;
        }
        EXPECT_TRUE(doc["error"].is_null());
        const Json &last = doc["devices"].back();
        EXPECT_EQ(last["path"], "/sim/hid" + std::to_string(c.Devices) + "#vid_1209&pid_5318");
        EXPECT_EQ(last["vendor_id"], "1209");
        EXPECT_EQ(last["product_id"], "5318");
        EXPECT_EQ(last["version"], "1.1");
        EXPECT_EQ(last["manufacturer"], "Zidovizez Instruments");
        EXPECT_EQ(last["product"], "Model 5318");
        EXPECT_EQ(last["serial_number"], "SN" + std::to_string(c.Devices - 1));
        EXPECT_EQ(last["openable"], true);
        EXPECT_TRUE(last["error"].is_null());
        EXPECT_FALSE(last.contains("settings")); // list reads no report
    }
}

TEST_F(CliTest, EveryCommandSaysWhenThereIsNoDevice)
{
    AttachKeyboard();
    // Each command runs twice, as text and as JSON. With text the output must stay empty and the
    // message go to the error stream; with JSON the document must name the command that ran and
    // have an empty device list.
    for (const char *command : {"list", "get", "set"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args{command};
        // Without a setting, set would end as a usage error before it looked for a device.
        if (std::string(command) == "set")
            args.push_back("--ratio=2");
        const CliRun text = Cli(args);
        EXPECT_EQ(text.Exit, cli::ExitNoDevice);
        EXPECT_EQ(text.Out, "");
        EXPECT_EQ(text.Err, "zidovizez-cli: no device found: no HID interface path contains vid_1209&pid_5318 "
                            "(is the device plugged in?)\n");
        args.push_back("--json");
        const Json doc = Cli(args).Doc();
        EXPECT_EQ(doc["command"], command);
        EXPECT_EQ(doc["error"]["code"], "no_device");
        EXPECT_TRUE(doc["devices"].empty());
    }
    // The ledger holds the last run, set with --json: the keyboard was listed by the scan but not
    // opened.
    EXPECT_EQ(Sim->Ledger().Count("CreateFileW"), 0u);
}

TEST_F(CliTest, ListTellsWhyAnInterfaceCannotBeOpenedAndHowToFixIt)
{
    AttachModel(u"A");
    // B gets id 1 and refuses to be opened; A, id 0, stays usable, so the list holds one row of
    // each kind.
    Sim->Device(AttachModel(u"B")).Faults.OpenFails = true;
    const CliRun run = Cli({"list"});
    // An interface that cannot be opened is a fact the list reports, not a failure of the list, so
    // the code stays ExitOk. The same fault makes get and set exit with ExitAccessDenied.
    EXPECT_EQ(run.Exit, cli::ExitOk);
    // What it is needs no right to open it: an operator can tell the units apart.
    EXPECT_THAT(run.Out, HasSubstr("/sim/hid1#vid_1209&pid_5318\n"
                                   "    vendor:product  1209:5318\n"
                                   "    version         1.1\n"
                                   "    manufacturer    Zidovizez Instruments\n"
                                   "    product         Model 5318\n"
                                   "    serial number   B\n"
                                   "    can be opened   no: permission denied\n"));
    EXPECT_THAT(run.Err, GivesAccessAdvice("/sim/hid1"));

    const Json doc = Cli({"list", "--json"}).Doc();
    // Rows come in the order of the scan, so index 1 is B. It keeps its serial number and carries
    // an error of its own.
    const Json &denied = doc["devices"][1];
    EXPECT_EQ(denied["openable"], false);
    EXPECT_EQ(denied["error"]["code"], "access_denied");
    EXPECT_EQ(denied["error"]["reason"], "access_denied");
    EXPECT_EQ(denied["serial_number"], "B");
}

// In text, control characters from a device become U+FFFD, one for one: the escape, the bell and
// the C1 character 0x85 of this product name give three marks, and the harmless rest of the
// sequence stays readable. JSON carries the string unchanged for programs to read.
TEST_F(CliTest, DeviceStringsCannotSteerTheTerminal)
{
    SimulatedDevice device = SimulatedModel5318(VendorId, ProductId);
    device.Product = u"Model\x1b]0;owned\x07 5318\x85";
    Sim->Attach(device);
    const CliRun run = Cli({"list"});
    EXPECT_THAT(run.Out, HasSubstr("product         Model\uFFFD]0;owned\uFFFD 5318\uFFFD\n"));
    EXPECT_EQ(Cli({"list", "--json"}).Doc()["devices"][0]["product"], "Model\x1b]0;owned\x07 5318\u0085");
}

TEST_F(CliTest, JsonStaysParseableWhateverTheArguments)
{
    AttachModel();
    // The first two serials are not valid UTF-8: bytes that never occur in it, and an overlong
    // form of the slash. The JSON library throws on such bytes by default when it writes a string.
    // The third is valid text full of JSON's own syntax, which must come out escaped.
    for (const std::string &serial : {std::string("\xff\xfe"), std::string("\xc0\xaf"), std::string("\"}\\\n")}) {
        const CliRun run = Cli({"get", "--json", "--serial", serial});
        EXPECT_EQ(run.Exit, cli::ExitNoDevice);
        EXPECT_NO_THROW(run.Doc()) << run.Out;
    }
    // The first two bytes of a three-byte character, cut off before the last. Here they stand
    // where the command belongs, so the usage error must cope with them as well.
    EXPECT_NO_THROW(Json::parse(Cli({"\xe2\x82", "--json"}).Out)); // echoed as an unknown command
}

// ------------------------------------------------------------------- get

TEST_F(CliTest, GetShowsTheSettingsAndWithRawTheReport)
{
    AttachModel();
    CliRun run = Cli({"get"});
    EXPECT_EQ(run.Exit, cli::ExitOk);
    EXPECT_EQ(run.Out, "/sim/hid0#vid_1209&pid_5318  serial Z5318-000142\n"
                       "    pulse width     50 ms\n"
                       "    encoder ratio   1 : 2\n");
    run = Cli({"get", "--raw"});
    // The report in hexadecimal, all nine bytes in order: the pulse width of 50 ms is the 32 in
    // second place.
    EXPECT_THAT(run.Out, HasSubstr("    report          00 32 02 01 00 5a 18 00 00\n"));
    EXPECT_TRUE(Sim->Device(0).Writes.empty());

    // Copied, not bound to a reference: Doc returns a temporary, and a reference into it would
    // dangle after this statement.
    const Json settings = Cli({"get", "--json"}).Doc()["devices"][0]["settings"];
    EXPECT_EQ(settings["pulse_width_ms"], 50);
    EXPECT_EQ(settings["pulse_width_valid"], true);
    EXPECT_EQ(settings["encoder_ratio"], 2);
    EXPECT_EQ(settings["encoder_ratio_text"], "1 : 2");
    EXPECT_EQ(settings["encoder_ratio_valid"], true);
    EXPECT_EQ(settings["report"], Json(StoredReport));
}

TEST_F(CliTest, GetShowsValuesTheDeviceDoesNotOfferAsTheyAre)
{
    // 33 lies between 30 and 120 but not on a step of 5, and 0 is below the smallest ratio. get
    // shows both with a remark and still succeeds; a script tells them by the two valid flags. As
    // arguments of set, the same values are refused.
    Sim->Device(AttachModel()).Report[ReportOffset::PulseWidth] = 33;
    Sim->Device(0).Report[ReportOffset::EncoderRatio] = 0;
    const CliRun run = Cli({"get"});
    EXPECT_EQ(run.Exit, cli::ExitOk);
    EXPECT_THAT(run.Out, HasSubstr("pulse width     33 ms (not a pulse width the device offers)\n"));
    EXPECT_THAT(run.Out, HasSubstr("encoder ratio   1 : 0 (not a ratio the device offers)\n"));
    const Json settings = Cli({"get", "--json"}).Doc()["devices"][0]["settings"];
    EXPECT_EQ(settings["pulse_width_valid"], false);
    EXPECT_EQ(settings["encoder_ratio_valid"], false);
}

TEST_F(CliTest, GetWithSeveralDevicesShowsAllOrTheOneChosen)
{
    AttachModel(u"A");
    // Gives B a width of its own, so the output shows whether each unit's settings stand under its
    // own serial number.
    Sim->Device(AttachModel(u"B")).Report[ReportOffset::PulseWidth] = 90;

    CliRun run = Cli({"get"});
    EXPECT_EQ(run.Exit, cli::ExitOk);
    EXPECT_THAT(run.Out, AllOf(HasSubstr("serial A\n    pulse width     50 ms"),
                               HasSubstr("serial B\n    pulse width     90 ms")));

    // The two choices also cover both ways to write an option: the value as the next argument, and
    // the value after an equals sign.
    for (const std::vector<std::string> &choice :
         {std::vector<std::string>{"--serial", "B"}, {"--path=/sim/hid1#vid_1209&pid_5318"}}) {
        std::vector<std::string> args{"get", "--json"};
        args.insert(args.end(), choice.begin(), choice.end());
        const Json doc = Cli(args).Doc();
        // Ends the test when the choice did not narrow the list to one, as the lines below read
        // the first entry and expect B.
        ASSERT_EQ(doc["devices"].size(), 1u);
        EXPECT_EQ(doc["devices"][0]["serial_number"], "B");
        EXPECT_EQ(doc["devices"][0]["settings"]["pulse_width_ms"], 90);
    }
}

TEST_F(CliTest, ChoosingWhatIsNotThere)
{
    AttachModel(u"A");
    const std::size_t keyboard = AttachKeyboard();
    // The id is 1, as the model came first. This is a real path of an attached device, only not
    // one of ours.
    const std::string keyboardPath = "/sim/hid1#vid_1d50&pid_6122";

    CliRun run = Cli({"get", "--serial", "Z"});
    EXPECT_EQ(run.Exit, cli::ExitNoDevice);
    // The message lists the serial numbers that are there, so a mistyped one can be put right at
    // once.
    EXPECT_THAT(run.Err, HasSubstr("no device has serial number Z (found: A)"));

    // A path the scan does not list as a match is never opened.
    run = Cli({"get", "--path", keyboardPath});
    EXPECT_EQ(run.Exit, cli::ExitNoDevice);
    EXPECT_THAT(run.Err, HasSubstr("is not a matching HID interface"));
    // The one open is the scan's own, of model A. A second would mean that the path from the
    // command line had been opened without being a match.
    EXPECT_EQ(Sim->Ledger().Count("CreateFileW"), 1u);
    EXPECT_TRUE(Sim->Device(keyboard).Writes.empty());

    run = Cli({"set", "--path", keyboardPath, "--ratio", "3", "--json"});
    EXPECT_EQ(run.Exit, cli::ExitNoDevice);
    EXPECT_EQ(run.Doc()["error"]["code"], "no_device");
    // The same for set, where it matters most: no report may reach a device that merely happened
    // to be named by path.
    EXPECT_EQ(Sim->Ledger().Count("HidD_SetFeature"), 0u);
}

TEST_F(CliTest, SerialOfADeviceThatCannotBeOpenedPointsAtPermissions)
{
    // The serial number can be had without opening the device, so --serial A still finds the unit.
    // What fails is the opening, and the exit code says so instead of claiming that no such device
    // exists.
    Sim->Device(AttachModel(u"A")).Faults.OpenFails = true;
    const CliRun run = Cli({"set", "--serial", "A", "--ratio", "3"});
    EXPECT_EQ(run.Exit, cli::ExitAccessDenied);
    EXPECT_THAT(run.Err, AllOf(HasSubstr("cannot open /sim/hid0#vid_1209&pid_5318: permission denied"),
                               GivesAccessAdvice("/sim/hid0")));
}

// Each way a device can fail a read, for get and for set (which then writes nothing).
TEST_F(CliTest, ReadFailuresAreNamedWithTheirExitCodes)
{
    // Break sets one fault on a new device. Code is the class of the error for the whole run and
    // Reason the finer one for the device: a stalled and a short read share the code device_error
    // and differ in the reason.
    struct Case {
        const char *Name;
        void (*Break)(SimulatedFaults &);
        int Exit;
        const char *Code;
        const char *Reason;
        const char *Message;
    };
    // A ReadLength of 4 is an answer that arrives without an error but is shorter than the nine
    // bytes of a report. It has to be refused, as the rest of the buffer would not come from the
    // device.
    const Case cases[] = {
        {"cannot be opened", [](SimulatedFaults &f) { f.OpenFails = true; }, cli::ExitAccessDenied, "access_denied",
         "access_denied", "cannot open /sim/hid0#vid_1209&pid_5318: permission denied"},
        {"stalls the read", [](SimulatedFaults &f) { f.ReadFails = true; }, cli::ExitDeviceError, "device_error",
         "device_refused", "the device refused the request"},
        {"answers short", [](SimulatedFaults &f) { f.ReadLength = 4; }, cli::ExitDeviceError, "device_error",
         "short_transfer", "fewer bytes than the report holds"},
    };
    for (const Case &c : cases) {
        // set reads before it writes, so it meets the same read failures as get and must end with
        // the same code and message.
        for (const char *command : {"get", "set"}) {
            SCOPED_TRACE(std::string(c.Name) + ", " + command);
            Unplug();
            c.Break(Sim->Device(AttachModel()).Faults);
            std::vector<std::string> args{command};
            if (std::string(command) == "set")
                args.push_back("--ratio=3");

            const CliRun text = Cli(args);
            EXPECT_EQ(text.Exit, c.Exit);
            EXPECT_THAT(text.Err, HasSubstr(c.Message));
            if (c.Exit == cli::ExitAccessDenied)
                EXPECT_THAT(text.Err, GivesAccessAdvice("/sim/hid0"));
            else
                EXPECT_THAT(text.Err, Not(HasSubstr(AccessAdviceMark)));
            // With a single device that failed there is nothing to show, so all the text is on the
            // error stream.
            EXPECT_EQ(text.Out, "");

            args.push_back("--json");
            const CliRun json = Cli(args);
            EXPECT_EQ(json.Exit, c.Exit);
            const Json doc = json.Doc();
            EXPECT_EQ(doc["error"]["code"], c.Code);
            EXPECT_EQ(doc["devices"][0]["error"]["reason"], c.Reason);
            // The settings are null, not filled with defaults that could be taken for the
            // device's.
            EXPECT_TRUE(doc["devices"][0]["settings"].is_null());
            // Covers both runs, text and JSON: a set that could not read the old report has no
            // bytes to keep and must not write.
            EXPECT_TRUE(Sim->Device(0).Writes.empty());
        }
    }
}

TEST_F(CliTest, GetReportsEachDeviceAndExitsWithTheFirstFailure)
{
    AttachModel(u"A");
    // A comes first and is read; the failure of B, after it, must neither hide what A said nor be
    // lost from the exit code.
    Sim->Device(AttachModel(u"B")).Faults.ReadFails = true;
    const CliRun run = Cli({"get"});
    EXPECT_EQ(run.Exit, cli::ExitDeviceError);
    EXPECT_THAT(run.Out, HasSubstr("serial A\n    pulse width     50 ms"));
    EXPECT_THAT(run.Err, HasSubstr("cannot read the settings of /sim/hid1#vid_1209&pid_5318"));
}

// ------------------------------------------------------------------- set

TEST_F(CliTest, SetWritesOnlyWhatWasAskedAndVerifiesIt)
{
    // Args are the options after set, Written is the full report the device must receive, and
    // Shown the middle part of the text output, which marks a setting not asked for as unchanged.
    struct Case {
        std::vector<std::string> Args;
        ConfigurationReport Written;
        const char *Shown;
    };
    // In each case only byte 1, byte 2 or both differ from StoredReport. The second case also
    // shows that a ratio may be given the way it is displayed, as 1 : 4, and the third that the
    // order of the options does not matter.
    const Case cases[] = {
        {{"--pulse-width", "60"}, {0, 60, 2, 0x01, 0x00, 0x5A, 0x18, 0x00, 0x00},
         "    pulse width     50 ms -> 60 ms\n    encoder ratio   1 : 2 (unchanged)\n"},
        {{"--ratio", "1 : 4"}, {0, 50, 4, 0x01, 0x00, 0x5A, 0x18, 0x00, 0x00},
         "    pulse width     50 ms (unchanged)\n    encoder ratio   1 : 2 -> 1 : 4\n"},
        {{"--ratio=1", "--pulse-width=120"}, {0, 120, 1, 0x01, 0x00, 0x5A, 0x18, 0x00, 0x00},
         "    pulse width     50 ms -> 120 ms\n    encoder ratio   1 : 2 -> 1 : 1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Args[0]);
        Unplug();
        AttachModel();
        std::vector<std::string> args{"set"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const CliRun run = Cli(args);
        EXPECT_EQ(run.Exit, cli::ExitOk) << run.Err;
        EXPECT_EQ(run.Out, std::string("/sim/hid0#vid_1209&pid_5318  serial Z5318-000142\n") + c.Shown +
                               "    verified        yes\n");
        // One element means one write. The comparison takes in all nine bytes, so a report built
        // from scratch rather than from the one just read would fail.
        EXPECT_THAT(Sim->Device(0).Writes, ElementsAre(c.Written));
    }
}

TEST_F(CliTest, SetJsonCarriesBeforeWrittenAndReadBack)
{
    AttachModel();
    const CliRun run = Cli({"set", "--pulse-width", "75", "--json"});
    EXPECT_EQ(run.Exit, cli::ExitOk);
    // The entry holds three stages: settings is what was read before the write, written what was
    // sent, and read_back what the device says afterwards. The verdict in verified compares the
    // last two.
    const Json device = run.Doc()["devices"][0];
    EXPECT_EQ(device["settings"]["report"], Json(StoredReport));
    EXPECT_EQ(device["written"]["pulse_width_ms"], 75);
    EXPECT_EQ(device["read_back"]["pulse_width_ms"], 75);
    // Byte 3 is no setting; it must come back as the device had it.
    EXPECT_EQ(device["read_back"]["report"][3], 0x01);
    EXPECT_EQ(device["verified"], true);
    EXPECT_EQ(run.Err, "");
}

TEST_F(CliTest, SetCatchesADeviceThatIgnoresTheWrite)
{
    // The device accepts the write without an error and keeps its old settings. Only reading back
    // can reveal that, so this exercises the check after the write.
    Sim->Device(AttachModel()).Faults.IgnoresWrites = true;
    CliRun run = Cli({"set", "--pulse-width", "60", "--ratio", "3"});
    EXPECT_EQ(run.Exit, cli::ExitNotVerified);
    EXPECT_THAT(run.Out, HasSubstr("verified        NO\n"));
    // Both settings differ, and the message must name each with the value read and the value
    // written: 50 against 60 ms, 1 : 2 against 1 : 3.
    EXPECT_THAT(run.Err, HasSubstr("does not hold what was written: pulse width reads 50 ms, 60 ms was written; "
                                   "encoder ratio reads 1 : 2, 1 : 3 was written"));
    // A failed check leads to no second write.
    EXPECT_EQ(Sim->Device(0).Writes.size(), 1u);

    run = Cli({"set", "--ratio", "3", "--json"});
    EXPECT_EQ(run.Exit, cli::ExitNotVerified);
    const Json doc = run.Doc();
    EXPECT_EQ(doc["error"]["code"], "not_verified");
    EXPECT_EQ(doc["devices"][0]["verified"], false);
    EXPECT_EQ(doc["devices"][0]["read_back"]["encoder_ratio"], 2);
}

TEST_F(CliTest, SetReportsARefusedWriteAsADeviceError)
{
    // Unlike IgnoresWrites, the write call itself fails here. The result is a device error without
    // a written entry, not a failed verification.
    Sim->Device(AttachModel()).Faults.WriteFails = true;
    const CliRun run = Cli({"set", "--ratio", "3", "--json"});
    EXPECT_EQ(run.Exit, cli::ExitDeviceError);
    const Json doc = run.Doc();
    EXPECT_EQ(doc["devices"][0]["error"]["reason"], "device_refused");
    EXPECT_THAT(doc["error"]["message"].get<std::string>(), HasSubstr("did not take the new settings"));
    EXPECT_TRUE(doc["devices"][0]["written"].is_null());
    // The device was opened, so advice about permissions would send the user the wrong way.
    EXPECT_THAT(run.Err, Not(HasSubstr("permission")));
}

TEST_F(CliTest, SetRefusesToGuessAmongSeveralDevices)
{
    AttachModel(u"A");
    // B cannot be opened but still counts as a match. Were it left out, A would be the only
    // candidate and would be written without having been chosen.
    Sim->Device(AttachModel(u"B")).Faults.OpenFails = true;
    CliRun run = Cli({"set", "--ratio", "3"});
    EXPECT_EQ(run.Exit, cli::ExitAmbiguous);
    EXPECT_THAT(run.Err, AllOf(HasSubstr("2 matching interfaces; choose one with --serial S or --path P"),
                               HasSubstr("    /sim/hid0#vid_1209&pid_5318  serial A\n"),
                               HasSubstr("    /sim/hid1#vid_1209&pid_5318  serial B  (cannot be opened)\n")));
    // The choice has to be settled before the first write, not after.
    EXPECT_EQ(Sim->Ledger().Count("HidD_SetFeature"), 0u);

    run = Cli({"set", "--ratio", "3", "--json"});
    EXPECT_EQ(run.Doc()["error"]["code"], "ambiguous");
    EXPECT_EQ(run.Doc()["devices"].size(), 2u);

    // With the serial number the same command goes through. That B cannot be opened does not
    // matter once A has been chosen.
    EXPECT_EQ(Cli({"set", "--ratio", "3", "--serial", "A"}).Exit, cli::ExitOk);
    EXPECT_THAT(Sim->Device(0).Writes, ElementsAre(ConfigurationReport{0, 50, 3, 0x01, 0x00, 0x5A, 0x18, 0x00, 0x00}));
    EXPECT_TRUE(Sim->Device(1).Writes.empty());
}

TEST_F(CliTest, SetOnACompositeDeviceNeedsThePath)
{
    // One device with two interfaces, both with serial number A. The serial number therefore
    // cannot decide between them, and the message asks for the path only.
    SimulatedDevice composite = SimulatedModel5318(VendorId, ProductId, u"A");
    composite.Paths = {u"/sim/a#vid_1209&pid_5318", u"/sim/b#vid_1209&pid_5318"};
    Sim->Attach(composite);
    const CliRun run = Cli({"set", "--ratio", "3", "--serial", "A"});
    EXPECT_EQ(run.Exit, cli::ExitAmbiguous);
    EXPECT_THAT(run.Err, HasSubstr("2 matching interfaces have serial number A; choose one with --path P"));
    EXPECT_EQ(Cli({"set", "--ratio", "3", "--serial", "A", "--path", "/sim/b#vid_1209&pid_5318"}).Exit, cli::ExitOk);
    // One write over both runs: the ambiguous one left the device alone.
    EXPECT_EQ(Sim->Device(0).Writes.size(), 1u);
}

// ------------------------------------------------------------------- arguments

// What refuses a line database's URI: its own check where the program can
// send to one, the platform elsewhere.
std::string LineDatabaseRefusal(const std::string &onLinux)
{
#ifdef _WIN32
    (void)onLinux;
    return "--line-database is not available on this platform";
#else
    return onLinux;
#endif
}

TEST_F(CliTest, BadArgumentsTouchNoDevice)
{
    const std::string widths = "allowed: 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100, 105, 110, 115, 120";
    const std::string ratios = "allowed: 1, 2, 3, 4";
    struct Case {
        std::vector<std::string> Args;
        std::string Message;
    };
    const Case cases[] = {
        {{}, "no command given"},
        {{"frob"}, "unknown command 'frob'"},
        {{"list", "extra"}, "unexpected argument 'extra'"},
        {{"list", "--bogus"}, "unknown option '--bogus'"},
        {{"list", "-x"}, "unknown option '-x'"},
        {{"list", "--raw"}, "--raw belongs to the get and set commands"},
        {{"get", "--ratio", "2"}, "--pulse-width and --ratio belong to the set command"},
        {{"set"}, "set needs --pulse-width MS, --ratio N or both"},
        {{"set", "--ratio"}, "--ratio needs a value"},
        {{"set", "--ratio="}, "--ratio needs a value"},
        {{"set", "--ratio", "2", "--ratio", "3"}, "--ratio given twice"},
        {{"get", "--json=yes"}, "--json takes no value"},
        {{"set", "--pulse-width", "29"}, "a pulse width must be 30 to 120 ms in steps of 5; " + widths},
        {{"set", "--pulse-width", "33"}, widths},
        {{"set", "--pulse-width", "125"}, widths},
        {{"set", "--pulse-width", "50ms"}, widths},
        {{"set", "--pulse-width", "-50"}, widths},
        {{"set", "--pulse-width", "99999999999"}, widths},
        {{"set", "--ratio", "0"}, "an encoder ratio must be 1 to 4 (for 1 : 1 to 1 : 4); " + ratios},
        {{"set", "--ratio", "5"}, ratios},
        {{"set", "--ratio", "2:1"}, ratios},
        {{"set", "--ratio", "3", "--pulse-width", "31"}, widths},
        {{"get", "--all"}, "--all belongs to the set command"},
        {{"set", "--all", "--serial", "A", "--ratio", "2"}, "--serial and --path do not go with it"},
        {{"watch", "--set"}, "watch --set needs --pulse-width MS, --ratio N or both"},
        {{"watch", "--ratio", "2"}, "--pulse-width and --ratio belong to the set command and to watch --set"},
        {{"list", "--set"}, "--set belongs to the watch command"},
        {{"watch", "--set", "--ratio", "9"}, ratios},
        {{"watch", "--set", "--ratio", "2", "--line-database", "postgresql:///line"},
         "--line-database belongs to watch --set with --record DB"},
        {{"set", "--ratio", "2", "--record", "r.sqlite", "--line-database", "postgresql:///line"},
         "--line-database belongs to watch --set with --record DB"},
        // The password is never repeated: it would go to a terminal's scroll-back or a journal.
        // Windows has no line database at all.
        {{"watch", "--set", "--ratio", "2", "--record", "r.sqlite", "--line-database",
          "postgresql://station_1:S3cret@line.example/line"},
         LineDatabaseRefusal("the line database URI holds a password: remove it and put it in libpq's password file")},
        {{"watch", "--set", "--ratio", "2", "--record", "r.sqlite", "--line-database", "host=x password=S3cret"},
         LineDatabaseRefusal("holds a password")},
    };
    AttachModel();
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &arg : c.Args)
            line += arg + " ";
        SCOPED_TRACE(line);
        const CliRun run = Cli(c.Args);
        EXPECT_EQ(run.Exit, cli::ExitUsage);
        EXPECT_THAT(run.Err, AllOf(HasSubstr(c.Message), HasSubstr("Try 'zidovizez-cli --help'"),
                                   Not(HasSubstr("S3cret"))));
        EXPECT_EQ(run.Out, "");
        EXPECT_TRUE(Sim->Ledger().Calls.empty());

        std::vector<std::string> json = c.Args;
        json.push_back("--json");
        const Json doc = Cli(json).Doc();
        EXPECT_EQ(doc["exit_code"], cli::ExitUsage);
        EXPECT_EQ(doc["error"]["code"], "usage");
        EXPECT_TRUE(Sim->Ledger().Calls.empty());
    }
    EXPECT_TRUE(Sim->Device(0).Writes.empty());
}

TEST_F(CliTest, HelpAndVersionNeedNoDevice)
{
    // set --help is among them: asking for help comes before the rule that set needs a setting.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"help"}, {"set", "--help"}, {"--version"}}) {
        SCOPED_TRACE(args[0]);
        const CliRun run = Cli(args);
        EXPECT_EQ(run.Exit, cli::ExitOk);
        EXPECT_EQ(run.Err, "");
        EXPECT_TRUE(Sim->Ledger().Calls.empty());
    }
    // The help has to name the hardware it looks for and the exit codes, of which the line for
    // several devices stands as a sample.
    EXPECT_THAT(Cli({"--help"}).Out, AllOf(HasSubstr("Usage: zidovizez-cli COMMAND"), HasSubstr("vid_1209&pid_5318"),
                                           HasSubstr("7 several devices match")));
    // Only the start of the number is compared, so a new minor version does not break the test.
    EXPECT_THAT(Cli({"--version"}).Out, HasSubstr("zidovizez-cli 0."));
}

// ------------------------------------------------------------------- set --all

// Distinct bytes 3 to 8 per device, so a write carrying another's shows.
ConfigurationReport ReportWithOwnBytes(std::uint8_t own)
{
    // own goes into bytes 3 and 6, and the last byte differs from the usual report. After a write
    // of 75 ms and 1 : 4 to a unit with 0xA1, the report must be 0, 75, 4, A1, 0, 5A, A1, 0, 7E:
    // all but bytes 1 and 2 as they were.
    return {0, 50, 2, own, 0x00, 0x5A, own, 0x00, 0x7E};
}

TEST_F(CliTest, SetAllWritesEachDeviceOnceAndReportsEveryOutcome)
{
    Sim->Device(AttachModel(u"A")).Report = ReportWithOwnBytes(0xA1);
    Sim->Device(AttachModel(u"NOREAD")).Faults.ReadFails = true;
    Sim->Device(AttachModel(u"LOCKED")).Faults.OpenFails = true;
    // One device, two interfaces: one serial number, written once.
    SimulatedDevice composite = SimulatedModel5318(VendorId, ProductId, u"TWO");
    composite.Paths = {u"/sim/c0#vid_1209&pid_5318", u"/sim/c1#vid_1209&pid_5318"};
    composite.Report = ReportWithOwnBytes(0xC1);
    const std::size_t two = Sim->Attach(composite);

    CliRun run = Cli({"set", "--all", "--pulse-width", "75", "--ratio", "4"});
    EXPECT_EQ(run.Exit, cli::ExitDeviceError) << "a device error outranks a denied open";
    EXPECT_THAT(Sim->Device(0).Writes, ElementsAre(ConfigurationReport{0, 75, 4, 0xA1, 0x00, 0x5A, 0xA1, 0x00, 0x7E}));
    EXPECT_TRUE(Sim->Device(1).Writes.empty());
    EXPECT_TRUE(Sim->Device(2).Writes.empty());
    EXPECT_THAT(Sim->Device(two).Writes, ElementsAre(ConfigurationReport{0, 75, 4, 0xC1, 0x00, 0x5A, 0xC1, 0x00, 0x7E}));
    EXPECT_THAT(run.Out, AllOf(HasSubstr("serial A\n    pulse width     50 ms -> 75 ms\n"),
                               HasSubstr("serial NOREAD\n    failed          cannot read the current settings"),
                               // named even though it could not be opened
                               HasSubstr("serial LOCKED\n    failed          cannot open /sim/hid2"),
                               HasSubstr("4 devices: 2 set and verified, 2 failed\n")));
    EXPECT_THAT(run.Err, AllOf(HasSubstr("permission denied"), GivesAccessAdvice("/sim/hid2")));

    Unplug();
    for (const char16_t *serial : {u"A", u"B"})
        AttachModel(serial);
    Sim->Device(AttachModel(u"NOREAD")).Faults.ReadFails = true;
    run = Cli({"set", "--all", "--ratio", "3", "--json"});
    const Json doc = run.Doc();
    EXPECT_EQ(doc["exit_code"], cli::ExitDeviceError);
    ASSERT_EQ(doc["devices"].size(), 3u);
    for (int i : {0, 1}) {
        const Json &device = doc["devices"][i];
        EXPECT_EQ(device["serial_number"], i == 0 ? "A" : "B");
        EXPECT_EQ(device["path"], "/sim/hid" + std::to_string(i) + "#vid_1209&pid_5318");
        EXPECT_EQ(device["settings"]["encoder_ratio"], 2);
        EXPECT_EQ(device["read_back"]["encoder_ratio"], 3);
        EXPECT_EQ(device["verified"], true);
        EXPECT_TRUE(device["error"].is_null());
    }
    EXPECT_EQ(doc["devices"][2]["error"]["reason"], "device_refused");
    EXPECT_TRUE(doc["devices"][2]["written"].is_null());

    // Where the platform cannot place the interfaces, their serial number
    // still makes them one unit, written once, in scan order among the others.
    Unplug();
    AttachModel(u"A");
    composite.Faults.OriginFails = true;
    const std::size_t unplaced = Sim->Attach(composite);
    AttachModel(u"B");
    run = Cli({"set", "--all", "--ratio", "3"});
    EXPECT_EQ(run.Exit, cli::ExitOk) << run.Err;
    EXPECT_EQ(Sim->Device(unplaced).Writes.size(), 1u);
    const std::size_t a = run.Out.find("serial A\n"), inTwo = run.Out.find("serial TWO\n"), b = run.Out.find("serial B\n");
    EXPECT_TRUE(a < inTwo && inTwo < b) << run.Out;
    EXPECT_THAT(run.Out, HasSubstr("3 devices: 3 set and verified, 0 failed\n"));
}

TEST_F(CliTest, SetAllExitsWithTheMostSeriousFailure)
{
    struct Case {
        const char *Name;
        std::vector<void (*)(SimulatedFaults &)> Devices;
        int Exit;
    };
    // Lambdas without captures, so that they convert to the plain function pointers the table
    // holds.
    const auto fine = [](SimulatedFaults &) {};
    const auto locked = [](SimulatedFaults &f) { f.OpenFails = true; };
    const auto refusing = [](SimulatedFaults &f) { f.WriteFails = true; };
    const auto forgetful = [](SimulatedFaults &f) { f.IgnoresWrites = true; };
    // An exit code must speak for several units, so failures are ranked: not verified above a
    // device error, and that above a denied open. In the fourth case the locked unit comes first
    // and the refusing one second; the code of the first failure would be wrong there.
    const Case cases[] = {
        {"all fine", {fine, fine, fine}, cli::ExitOk},
        {"none", {}, cli::ExitNoDevice},
        {"only locked", {locked, fine}, cli::ExitAccessDenied},
        {"refused write after locked", {locked, refusing, fine}, cli::ExitDeviceError},
        {"not verified wins", {forgetful, refusing, locked}, cli::ExitNotVerified},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Unplug();
        for (std::size_t i = 0; i < c.Devices.size(); ++i)
            c.Devices[i](Sim->Device(AttachModel(u"S" + std::u16string(1, char16_t(u'0' + i)))).Faults);
        const CliRun run = Cli({"set", "--all", "--pulse-width", "40", "--json"});
        EXPECT_EQ(run.Exit, c.Exit);
        EXPECT_EQ(run.Doc()["exit_code"], c.Exit);
        // Each unit has an entry, whether it failed or not; with none attached the list is empty
        // and the code is ExitNoDevice.
        EXPECT_EQ(run.Doc()["devices"].size(), c.Devices.size());
        for (std::size_t i = 0; i < c.Devices.size(); ++i) {
            // The lambda converts to the same function pointer each time, so this picks out the
            // healthy units. They must have been written once whatever happened to the others.
            if (c.Devices[i] == fine) {
                EXPECT_EQ(Sim->Device(i).Writes.size(), 1u);
            }
        }
    }
}

// ------------------------------------------------------------------- watch

// Device events as a test scripts them: each Wait takes the next step, which
// plugs or unplugs something and tells of it, or lets the time the watch
// waits for pass. A step is taken once the watch has nothing under way (its
// scan and its units' attempts ended), or once its When holds. The watch
// ends when the steps run out, as on Ctrl-C.
struct Step {
    std::function<void()> Do = [] {};
    DeviceChanges Told;
    bool TimePasses = false;
    std::function<bool()> When;           // checked on the watch's thread
    std::chrono::milliseconds Advance{0}; // the clock moves on so much first
    bool Stop = false;                    // Ctrl-C
    bool StopOnWake = false;              // Ctrl-C right after work ended, before the watch looks
    std::string Fails;                    // the wait itself fails so
};
// Makes a step that changes the devices and then tells of an arrival. The default name belongs to
// no simulated unit: it says only that something came, and the watch has to find out what by
// scanning.
Step Event(std::function<void()> change, std::vector<std::string> arrived = {"/sim/somewhere"})
{
    Step step;
    step.Do = std::move(change);
    step.Told.Arrived = std::move(arrived);
    return step;
}
// Makes a step in which the time the watch asked for runs out. What is done meanwhile happens
// before the wait returns, so a fault mended there is already gone at the next attempt.
Step TimePasses(std::function<void()> meanwhile = [] {})
{
    Step step;
    step.Do = std::move(meanwhile);
    step.TimePasses = true;
    return step;
}
// Makes a step that ends the watch. Without a condition it waits, as other steps do, until the
// watch has nothing under way.
Step StopWhen(std::function<bool()> when)
{
    Step step;
    step.When = std::move(when);
    step.Stop = true;
    return step;
}

class ScriptedEvents : public cli::WatchWait {
public:
    explicit ScriptedEvents(std::vector<Step> steps) : Steps(std::move(steps)) { Steps.push_back(StopWhen({})); }
    bool Start(std::string &) override { return true; }
    cli::WaitResult Wait(std::optional<std::chrono::milliseconds> timeout, DeviceChanges &changes) override
    {
        std::unique_lock<std::mutex> lock(Mutex);
        if (Next == Steps.size()) {
            ADD_FAILURE() << "the watch waits on after its last step";
            return cli::WaitResult::Stopped;
        }
        const Step &step = Steps[Next];
        if (step.StopOnWake) {
            if (!Changed.wait_for(lock, std::chrono::seconds(20), [&] { return Woken; }))
                ADD_FAILURE() << "step " << Next + 1 << ": nothing woke the watch";
            ++Next;
            return cli::WaitResult::Stopped;
        }
        const auto ready = [&] { return step.When ? step.When() : !WatchBusy; };
        // A When may come true on a device's thread, which wakes nobody: look again now and then.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!Woken && !ready()) {
            if (std::chrono::steady_clock::now() > giveUp) {
                ADD_FAILURE() << "step " << Next + 1 << " never came";
                return cli::WaitResult::Stopped;
            }
            Changed.wait_for(lock, std::chrono::milliseconds(5));
        }
        if (Woken) {
            Woken = false;
            return cli::WaitResult::Woken;
        }
        ++Next;
        Time += step.Advance;
        step.Do();
        if (step.Stop)
            return cli::WaitResult::Stopped;
        if (!step.Fails.empty()) {
            Problem = step.Fails;
            return cli::WaitResult::Failed;
        }
        if (step.TimePasses) {
            if (!timeout) {
                ADD_FAILURE() << "step " << Next << ": the watch waits for no time to pass";
                return cli::WaitResult::Stopped;
            }
            Waited.push_back(*timeout);
            Time += *timeout;
            return cli::WaitResult::TimedOut;
        }
        if (step.Advance.count() != 0 && !step.Told.Any())
            return cli::WaitResult::TimedOut;
        changes = step.Told;
        return cli::WaitResult::Changed;
    }
    void Wake() override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        Woken = true;
        Changed.notify_all();
    }
    void Busy(bool busy) override
    {
        std::lock_guard<std::mutex> lock(Mutex);
        WatchBusy = busy;
    }
    std::string WhyFailed() const override { return Problem; }
    Clock::time_point Now() override { return Time; }

    std::vector<std::chrono::milliseconds> Waited;

private:
    std::vector<Step> Steps;
    std::size_t Next = 0;
    Clock::time_point Time{};
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Woken = false;
    bool WatchBusy = false;
    std::string Problem;
};

// Parses line by line and throws on one that is not a complete document, so it also checks that
// each event takes exactly one line.
std::vector<Json> JsonLines(const std::string &out)
{
    std::vector<Json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(Json::parse(line));
    return lines;
}

TEST_F(CliTest, WatchSetProvisionsEachArrivalAndTellsEveryEvent)
{
    AttachModel(u"THERE");
    // Set inside the steps, as a unit has no id before it is attached, and read after the watch
    // has ended. The steps capture them by reference for that.
    std::size_t working = 0, refusing = 0, second = 0;
    ScriptedEvents events({
        Event([&] {
            working = AttachModel(u"W1");
            Sim->Device(working).Report = ReportWithOwnBytes(0x11);
        }),
        Event([&] {
            refusing = AttachModel(u"NOREAD");
            Sim->Device(refusing).Faults.ReadFails = true;
        }),
        Event([&] {}), // an event that changes nothing of ours
        Event([&] {
            second = AttachModel(u"W2");
            Sim->Device(second).Report = ReportWithOwnBytes(0x22);
        }),
        Event([&] { Sim->Detach(working); }),
    });
    std::ostringstream out, err;
    // Runs on this thread to the end of the script: the events passed in replace the platform's,
    // and each step changes the devices between two scans.
    const int exit = RunCli({"watch", "--set", "--pulse-width", "100", "--ratio", "1", "--json"}, out, err, &events);
    EXPECT_EQ(exit, cli::ExitOk);
    EXPECT_TRUE(Sim->Ledger().Balanced());

    EXPECT_TRUE(Sim->Device(0).Writes.empty()) << "a device there before the watch is not written";
    // This unit was detached in the last step. Its record can still be reached by id, so the
    // writes can be counted after the unplug.
    EXPECT_THAT(Sim->Device(working).Writes, ElementsAre(ConfigurationReport{0, 100, 1, 0x11, 0, 0x5A, 0x11, 0, 0x7E}));
    EXPECT_THAT(Sim->Device(second).Writes, ElementsAre(ConfigurationReport{0, 100, 1, 0x22, 0, 0x5A, 0x22, 0, 0x7E}));
    EXPECT_TRUE(Sim->Device(refusing).Writes.empty());

    const std::vector<Json> lines = JsonLines(out.str());
    // Five events with a device and the final stopped line. The event that changed nothing of ours
    // adds no line.
    ASSERT_EQ(lines.size(), 6u) << out.str();
    const char *const events_[] = {"present", "plugged", "plugged", "plugged", "unplugged", "stopped"};
    // One name fewer than there are events: stopped has no device, hence the check for i below 5.
    // W1 appears twice, as it was plugged and unplugged.
    const char *const serials[] = {"THERE", "W1", "NOREAD", "W2", "W1"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].dump());
        EXPECT_EQ(lines[i]["command"], "watch");
        EXPECT_EQ(lines[i]["event"], events_[i]);
        if (i < 5) {
            EXPECT_EQ(lines[i]["device"]["serial_number"], serials[i]);
        }
    }
    EXPECT_EQ(lines[0]["device"]["settings"]["pulse_width_ms"], 50);
    // A unit that was there at the start has no written entry at all, because no write was meant
    // for it. For NOREAD below, where one was meant and failed, the entry exists and is null.
    EXPECT_FALSE(lines[0]["device"].contains("written"));
    EXPECT_EQ(lines[1]["device"]["read_back"]["report"], Json(ConfigurationReport{0, 100, 1, 0x11, 0, 0x5A, 0x11, 0, 0x7E}));
    EXPECT_EQ(lines[1]["device"]["verified"], true);
    EXPECT_EQ(lines[2]["device"]["error"]["reason"], "device_refused");
    EXPECT_TRUE(lines[2]["device"]["written"].is_null());
    EXPECT_EQ(lines[5]["exit_code"], 0);
}

TEST_F(CliTest, WatchShowsOneLinePerDeviceEvenWithTwoInterfaces)
{
    std::size_t composite = 0;
    ScriptedEvents events({
        Event([&] {
            SimulatedDevice device = SimulatedModel5318(VendorId, ProductId, u"TWO");
            device.Paths = {u"/sim/c0#vid_1209&pid_5318", u"/sim/c1#vid_1209&pid_5318"};
            composite = Sim->Attach(device);
        }),
        Event([&] { Sim->Detach(composite); }),
    });
    std::ostringstream out, err;
    // The same events as text. Both lines name the first of the two paths, so the unplugging can
    // be matched to the plugging.
    EXPECT_EQ(RunCli({"watch", "--set", "--ratio", "3"}, out, err, &events), cli::ExitOk);
    EXPECT_EQ(out.str(), "plugged  \"/sim/c0#vid_1209&pid_5318\"  serial \"TWO\"  product \"Model 5318\"  version 1.1: "
                         "pulse width 50 ms (unchanged), encoder ratio 1 : 2 -> 1 : 3, verified\n"
                         "unplugged  \"/sim/c0#vid_1209&pid_5318\"  serial \"TWO\"  product \"Model 5318\"  version 1.1\n"
                         "stopped\n");
    // The second interface led to no second write.
    EXPECT_EQ(Sim->Device(composite).Writes.size(), 1u);
}

// What an event names for a simulated unit: on Linux its node, on Windows
// its interface path.
std::string NodeOf(std::size_t id)
{
#ifdef _WIN32
    return "/sim/hid" + std::to_string(id) + "#vid_1209&pid_5318";
#else
    // The part of the default path before the #: id 1 gives /sim/hid1.
    return "/sim/hid" + std::to_string(id);
#endif
}

TEST_F(CliTest, WatchTriesAFailedUnitAgainUntilItsAccessComesAndWritesItOnce)
{
    std::size_t late = 0, forgetful = 0;
    // LATE is unit 0 and stays closed through the first retry. The second passage of time opens it
    // before the wait returns, so the third attempt succeeds. The final event names unit 0 again
    // and must not lead to another write.
    ScriptedEvents events({
        Event([&] {
            late = AttachModel(u"LATE");
            Sim->Device(late).Report = ReportWithOwnBytes(0x4C);
            Sim->Device(late).Faults.OpenFails = true; // udev's rule has not run yet
            // Takes the write and keeps its old settings: written, so never again.
            forgetful = AttachModel(u"FORGETFUL");
            Sim->Device(forgetful).Faults.IgnoresWrites = true;
        }),
        TimePasses(),
        TimePasses([&] { Sim->Device(late).Faults.OpenFails = false; }),
        Event([&] {}, {NodeOf(0)}), // its own event, after it was written
    });
    std::ostringstream out, err;
    EXPECT_EQ(RunCli({"watch", "--set", "--pulse-width", "55", "--json"}, out, err, &events), cli::ExitOk);
    EXPECT_TRUE(Sim->Ledger().Balanced());
    EXPECT_THAT(Sim->Device(late).Writes, ElementsAre(ConfigurationReport{0, 55, 2, 0x4C, 0, 0x5A, 0x4C, 0, 0x7E}));
    // Two waits for the two retries, each longer than the one before. FORGETFUL asks for none: its
    // write was taken, so trying again is ruled out even though the check failed.
    EXPECT_THAT(events.Waited, ElementsAre(std::chrono::milliseconds(250), std::chrono::milliseconds(500)));
    EXPECT_EQ(Sim->Device(forgetful).Writes.size(), 1u);

    // Keeps the lines of LATE and those without a device, which leaves out FORGETFUL and lets the
    // lines be compared by position.
    std::vector<Json> lines;
    for (const Json &line : JsonLines(out.str())) {
        if (!line.contains("device") || line["device"]["serial_number"] == "LATE")
            lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 4u) << out.str();
    struct Expected {
        const char *Event;
        int Attempt;
        bool WillRetry;
        const char *Code;
    };
    // Attempts count from 1, the first being the one on arrival. A null code stands for success,
    // where will_retry is false because nothing is left to do.
    const Expected expected[] = {
        {"plugged", 1, true, "access_denied"}, {"retried", 2, true, "access_denied"}, {"retried", 3, false, nullptr}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(lines[i].dump());
        EXPECT_EQ(lines[i]["event"], expected[i].Event);
        EXPECT_EQ(lines[i]["attempt"], expected[i].Attempt);
        EXPECT_EQ(lines[i]["will_retry"], expected[i].WillRetry);
        // Named by its serial number even while it cannot be opened.
        EXPECT_EQ(lines[i]["device"]["serial_number"], "LATE");
        if (expected[i].Code)
            EXPECT_EQ(lines[i]["device"]["error"]["code"], expected[i].Code);
        else
            EXPECT_EQ(lines[i]["device"]["verified"], true);
    }
    EXPECT_EQ(lines[3]["event"], "stopped");
}

TEST_F(CliTest, WatchGivesUpAfterFiveSecondsUntilTheUnitsOwnEventOrAnUnplug)
{
    // The unit's event comes after a scan another unit's event started, and
    // then its node is still closed to us: the case of two units on a hub.
    std::size_t first = 0, second = 0;
    // Only unit 0 is named in this event. SECOND is therefore found by a scan that another unit
    // caused, and its first attempts run before its own event.
    std::vector<Step> steps{Event(
        [&] {
            first = AttachModel(u"FIRST");
            second = AttachModel(u"SECOND");
            Sim->Device(second).Faults.OpenFails = true;
        },
        {NodeOf(0)})};
    // Five passages of time use up the five retries. After them the watch waits without a limit,
    // and a sixth passage would fail the test.
    for (int i = 0; i < 5; ++i)
        steps.push_back(TimePasses());
    // The unit's own event starts its attempts afresh after the watch had given up, and this time
    // the node is open.
    steps.push_back(Event([&] { Sim->Device(second).Faults.OpenFails = false; }, {NodeOf(1)}));
    steps.push_back(Event([&] { Sim->Detach(second); }, {NodeOf(1)}));
    ScriptedEvents events(std::move(steps));
    std::ostringstream out, err;
    EXPECT_EQ(RunCli({"watch", "--set", "--ratio", "4"}, out, err, &events), cli::ExitOk);
    EXPECT_EQ(Sim->Device(first).Writes.size(), 1u);
    // One write, from the attempt after its own event; the six before it failed at the opening.
    EXPECT_EQ(Sim->Device(second).Writes.size(), 1u);
    using std::chrono::milliseconds;
    // The delays before attempts 2 to 6. Together they come to 5250 ms, after which the last
    // failure is final.
    EXPECT_THAT(events.Waited, ElementsAre(milliseconds(250), milliseconds(500), milliseconds(1000),
                                           milliseconds(1500), milliseconds(2000)));
    const std::string text = out.str();
    EXPECT_THAT(text, AllOf(HasSubstr("plugged  \"/sim/hid1#vid_1209&pid_5318\"  serial \"SECOND\"  product \"Model 5318\"  "
                                      "version 1.1: FAILED: cannot open /sim/hid1#vid_1209&pid_5318: permission denied "
                                      "(attempt 1, will try again)\n"),
                            HasSubstr("(attempt 6, the last)\n"),
                            HasSubstr("retried  \"/sim/hid1#vid_1209&pid_5318\"  serial \"SECOND\"  product \"Model 5318\"  "
                                      "version 1.1: pulse width 50 ms (unchanged), encoder ratio 1 : 2 -> 1 : 4, verified\n"),
                            HasSubstr("unplugged  \"/sim/hid1")));
}

TEST_F(CliTest, WatchSaysAFailedScanAndChangesNothingItKnows)
{
    struct Case {
        const char *Name;
        // Break is run by the first step and Mend by the last, so the scans caused by both events
        // fail and the one after the delay succeeds.
        std::function<void(SimulatedHidServices &, std::size_t there)> Break, Mend;
        const char *Message;
    };
    // Three places where a scan can fail: listing the interfaces, reading one interface's record,
    // and finding out which device it belongs to. The last two concern THERE alone, yet the whole
    // scan must count as failed, or THERE would look unplugged and later newly arrived.
    const Case cases[] = {
        {"the list of interfaces", [](SimulatedHidServices &sim, std::size_t) { sim.EnumerationFails = true; },
         [](SimulatedHidServices &sim, std::size_t) { sim.EnumerationFails = false; }, "could not be read whole"},
        {"an interface's record", [](SimulatedHidServices &sim, std::size_t there) { sim.Device(there).Faults.DetailFails = true; },
         [](SimulatedHidServices &sim, std::size_t there) { sim.Device(there).Faults.DetailFails = false; },
         "could not be read whole"},
        {"where an interface sits", [](SimulatedHidServices &sim, std::size_t there) { sim.Device(there).Faults.OriginFails = true; },
         [](SimulatedHidServices &sim, std::size_t there) { sim.Device(there).Faults.OriginFails = false; },
         "cannot tell which device /sim/hid0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Unplug();
        const std::size_t there = AttachModel(u"THERE");
        std::size_t arrival = 0;
        // NEW arrives while scans still fail. It is found without another event, because after a
        // failed scan the watch asks to be woken for a new one; if it did not, the passage of time
        // would be reported as a failure.
        ScriptedEvents events({
            Event([&] { c.Break(*Sim, there); }),
            Event([&] { arrival = AttachModel(u"NEW"); }),
            TimePasses([&] { c.Mend(*Sim, there); }),
        });
        std::ostringstream out, err;
        EXPECT_EQ(RunCli({"watch", "--set", "--ratio", "1", "--json"}, out, err, &events), cli::ExitOk);
        EXPECT_TRUE(Sim->Device(there).Writes.empty()) << "present at the start: never written";
        EXPECT_EQ(Sim->Device(arrival).Writes.size(), 1u);
        const std::vector<Json> lines = JsonLines(out.str());
        std::vector<std::string> seen;
        for (const Json &line : lines)
            seen.push_back(line["event"].get<std::string>() +
                           (line.contains("device") ? " " + line["device"]["serial_number"].get<std::string>() : ""));
        // No line says that THERE was unplugged or plugged again: what was known before the
        // failures still holds after them.
        EXPECT_THAT(seen, ElementsAre("present THERE", "error", "error", "plugged NEW", "stopped")) << out.str();
        EXPECT_EQ(lines[1]["error"]["code"], "device_error");
        EXPECT_THAT(lines[1]["error"]["message"].get<std::string>(), HasSubstr(c.Message));
    }
}

TEST_F(CliTest, UnitsWithTheSameSerialNumberAreTwoUnits)
{
    // Two units share a serial number and two have none. If the serial number alone told units
    // apart, two of the four would be left unwritten.
    for (const char16_t *serial : {u"0001", u"0001", u"", u""})
        AttachModel(serial);
    CliRun run = Cli({"set", "--all", "--ratio", "3"});
    EXPECT_EQ(run.Exit, cli::ExitOk);
    EXPECT_THAT(run.Out, HasSubstr("4 devices: 4 set and verified, 0 failed\n"));
    for (std::size_t id = 0; id < 4; ++id)
        EXPECT_EQ(Sim->Device(id).Writes.size(), 1u) << id;

    Unplug();
    ScriptedEvents events({Event([&] { AttachModel(u"0001"); }), Event([&] { AttachModel(u"0001"); })});
    std::ostringstream out, err;
    RunCli({"watch", "--set", "--ratio", "2", "--json"}, out, err, &events);
    // Two plugged lines and the stopped line: the second unit is an arrival of its own while the
    // first, with the same number, is still there.
    EXPECT_EQ(JsonLines(out.str()).size(), 3u) << out.str();
    EXPECT_EQ(Sim->Device(0).Writes.size(), 1u);
    EXPECT_EQ(Sim->Device(1).Writes.size(), 1u);
}

// Windows' device tree names a unit's place by its port: a unit re-plugged,
// or another put in its port, has the interface path and place of the one
// before.
class PortNamedServices : public SimulatedHidServices {
public:
    // Lets the simulation answer first, so that a unit whose origin is set to fail still fails,
    // and then replaces both names with ones made from the path. Two units at the same path thus
    // have the same origin, one after the other.
    bool InterfaceOrigin(const char16_t *DevicePath, Origin &origin) override
    {
        if (!SimulatedHidServices::InterfaceOrigin(DevicePath, origin))
            return false;
        // Narrows the characters one by one, which loses nothing for the plain ASCII paths used
        // here.
        const std::string port(DevicePath, DevicePath + std::char_traits<char16_t>::length(DevicePath));
        origin.PhysicalDevice = "USB\\port " + port;
        origin.Instance = "HID\\port " + port;
        return true;
    }
};

// A removal and an arrival at the same port in one scan: the unit there now
// is a new arrival, whether the one before was written or there at the start.
TEST_F(CliTest, WatchTakesAUnitRepluggedIntoAPortForANewArrival)
{
    for (const bool presentAtStart : {false, true}) {
        SCOPED_TRACE(presentAtStart ? "the one before was there at the start" : "the one before was written");
        // Installed directly, since Unplug would put in the usual services, whose origins are not
        // named after the port. They are new for each round, so ids start at 0 again.
        auto services = std::make_unique<PortNamedServices>();
        Sim = services.get();
        InstallServices(std::move(services));
        const std::u16string port = u"/sim/hid0#vid_1209&pid_5318";
        // Puts a unit at the one port of this test. BEFORE and AFTER differ in serial number and
        // id but share the path.
        auto unitAt = [&](const char16_t *serial) {
            SimulatedDevice unit = SimulatedModel5318(VendorId, ProductId, serial);
            unit.Paths = {port};
            return Sim->Attach(unit);
        };
        std::size_t before = 0, after = 0;
        std::vector<Step> steps;
        if (presentAtStart)
            before = unitAt(u"BEFORE");
        else
            steps.push_back(Event([&] { before = unitAt(u"BEFORE"); }, {NodeOf(0)}));
        // Both halves of the swap happen in one step, so no scan sees the port empty.
        Step swap = Event([&] {
            Sim->Detach(before);
            after = unitAt(u"AFTER");
        }, {NodeOf(0)});
        // The event names the node as gone as well as arrived. It is NodeOf(0) both times although
        // AFTER has id 1, because the name follows the port's path.
        swap.Told.Left = {NodeOf(0)};
        steps.push_back(swap);
        ScriptedEvents events(std::move(steps));
        std::ostringstream out, err;
        EXPECT_EQ(RunCli({"watch", "--set", "--ratio", "4", "--json"}, out, err, &events), cli::ExitOk);
        EXPECT_TRUE(Sim->Ledger().Balanced());
        // BEFORE is written only if it arrived during the watch. AFTER must be written in both
        // rounds: it may inherit neither the mark of a unit already written nor that of one
        // present at the start.
        EXPECT_EQ(Sim->Device(before).Writes.size(), presentAtStart ? 0u : 1u);
        EXPECT_EQ(Sim->Device(after).Writes.size(), 1u);
        std::vector<std::string> seen;
        for (const Json &line : JsonLines(out.str()))
            seen.push_back(line["event"].get<std::string>() +
                           (line.contains("device") ? " " + line["device"]["serial_number"].get<std::string>() : ""));
        // The removal is told before the arrival, so a reader of the log never sees two units at
        // one port.
        EXPECT_THAT(seen, ElementsAre(presentAtStart ? "present BEFORE" : "plugged BEFORE", "unplugged BEFORE",
                                      "plugged AFTER", "stopped"));
    }
}

TEST_F(CliTest, TextLinesQuoteWhatTheDeviceSays)
{
    SimulatedDevice device = SimulatedModel5318(VendorId, ProductId, u"A\"B\\C");
    // Text made to look like the end of the product field followed by a serial field. Quotes and
    // backslashes from the device are escaped, so the line still has one serial number, and one
    // that can be read back exactly.
    device.Product = u"Model 5318\"  serial \"FAKE";
    const std::size_t id = Sim->Attach(device);
    ScriptedEvents events({Event([&] { Sim->Detach(id); })});
    std::ostringstream out, err;
    RunCli({"watch"}, out, err, &events);
    EXPECT_THAT(out.str(), HasSubstr("present  \"/sim/hid0#vid_1209&pid_5318\"  serial \"A\\\"B\\\\C\"  "
                                     "product \"Model 5318\\\"  serial \\\"FAKE\"  version 1.1: "));
}

// A stream whose writes fail, as on a full disk or a closed pipe.
class FailingBuffer : public std::streambuf {
protected:
    // The buffer sets up no room to write into, so each character comes here, and the end-of-file
    // result makes the stream go bad.
    int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST_F(CliTest, OutputThatCannotBeWrittenIsAnError)
{
    AttachModel();
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"get", "--json"}, {"list"}, {"set", "--ratio", "3", "--json"}, {"watch", "--json"}}) {
        SCOPED_TRACE(args.front());
        FailingBuffer failing;
        std::ostream out(&failing);
        std::ostringstream err;
        // For the watch case, which must end with the error however many events follow.
        ScriptedEvents events({Event([] {}), Event([] {})});
        // The failed output decides the exit code even though the device did what was asked. The
        // error stream still works and says why.
        EXPECT_EQ(RunCli(args, out, err, &events), cli::ExitOutputFailed);
        EXPECT_THAT(err.str(), HasSubstr("the output could not be written"));
    }
}

// ------------------------------------------------- units side by side, hung units

// Waits for what another thread does; false after a long while.
bool Eventually(const std::function<bool()> &done)
{
    // Twenty seconds of real time, far more than the work needs even on a slow machine, and only
    // spent when the test is going to fail.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Reduces the output to its order of events: "plugged W1" for a line with a device and just
// "stopped" for one without.
std::vector<std::string> EventsAndSerials(const std::string &out)
{
    std::vector<std::string> seen;
    for (const Json &line : JsonLines(out))
        seen.push_back(line["event"].get<std::string>() +
                       (line.contains("device") ? " " + line["device"]["serial_number"].get<std::string>() : ""));
    return seen;
}

TEST_F(CliTest, WatchWritesAHealthyUnitWhileAnotherHangsAndTriesTheHungOneOnceMoreAfterIt)
{
    // The hung unit's read held, or its string requests: the watch's scan
    // asks the device for nothing, its attempt does.
    for (const auto which : {&SimulatedFaults::ReadHold, &SimulatedFaults::StringHold}) {
        SCOPED_TRACE(which == &SimulatedFaults::ReadHold ? "read held" : "strings held");
        Unplug();
        auto hold = Hold();
        std::size_t hung = 0, healthy = 0;
        std::ostringstream out, err;
        Step besideIt = Event([&] { healthy = AttachModel(u"HEALTHY"); });
        besideIt.When = [&] { return hold->Waiting() == 1; };
        // The kernel gives up on the hung unit's read 5 s after it asked.
        Step givesUp;
        givesUp.When = [&] { return out.str().find("HEALTHY") != std::string::npos; };
        givesUp.Advance = std::chrono::seconds(5);
        givesUp.Do = [&] {
            Sim->WithDevice(hung, [](SimulatedDevice &device) { device.Faults.ReadFails = true; });
            hold->Release();
        };
        ScriptedEvents events({
            Event([&] {
                SimulatedDevice device = SimulatedModel5318(VendorId, ProductId, u"HUNG");
                device.Faults.*which = hold;
                hung = Sim->Attach(device);
            }),
            besideIt,
            givesUp,
            TimePasses(),
        });
        EXPECT_EQ(RunCli({"watch", "--set", "--ratio", "3", "--json"}, out, err, &events), cli::ExitOk);
        EXPECT_TRUE(Sim->Ledger().Balanced());
        EXPECT_EQ(Sim->Device(healthy).Writes.size(), 1u);
        EXPECT_TRUE(Sim->Device(hung).Writes.empty());
        // Written while the other hung, before the hung one was tried again;
        // the hung one is tried once more, not five times.
        EXPECT_THAT(EventsAndSerials(out.str()),
                    ElementsAre("plugged HEALTHY", "plugged HUNG", "retried HUNG", "stopped"));
        const std::vector<Json> lines = JsonLines(out.str());
        EXPECT_EQ(lines[0]["device"]["verified"], true);
        EXPECT_EQ(lines[0]["device"]["openable"], true);
        EXPECT_EQ(lines[1]["will_retry"], true);
        EXPECT_EQ(lines[2]["attempt"], 2);
        EXPECT_EQ(lines[2]["will_retry"], false);
        EXPECT_THAT(events.Waited, ElementsAre(std::chrono::milliseconds(2000)));
    }
}

TEST_F(CliTest, StoppingTheWatchWhileAnAttemptHangsSaysWhichAndEndsAtOnce)
{
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        Unplug();
        // A new hold for each round, as the one before has been released and would hold nothing.
        auto hold = Hold();
        std::size_t hung = 0;
        ScriptedEvents events({
            Event([&] {
                SimulatedDevice device = SimulatedModel5318(VendorId, ProductId, u"HUNG");
                device.Faults.ReadHold = hold;
                hung = Sim->Attach(device);
            }),
            StopWhen([&] { return hold->Waiting() == 1; }),
        });
        std::vector<std::string> args{"watch", "--set", "--pulse-width", "60"};
        if (json)
            args.push_back("--json");
        std::ostringstream out, err;
        // Returns while the read is still held. If stopping waited for the attempt, this call
        // would not come back, since the release stands below it.
        EXPECT_EQ(RunCli(args, out, err, &events), cli::ExitOk);
        // Copied before the release, to compare with what the stream holds after the attempt has
        // ended.
        const std::string said = out.str();

        hold->Release();
        // Waits until the attempt left behind has ended. Only then do the checks below mean
        // something, and only then may the next round replace the services it was using.
        cli::AwaitWorkLeftRunning();
        EXPECT_EQ(out.str(), said) << "nothing after the stopped line";
        EXPECT_TRUE(Sim->Device(hung).Writes.empty()) << "a read that ends after the stop leads to no write";
        EXPECT_TRUE(Sim->Ledger().Balanced());
        if (!json) {
            // In text the unfinished unit has a line of its own before stopped, which also says
            // that nothing was written. In JSON it is an entry within the stopped event, so there
            // the output is one line.
            EXPECT_EQ(said, "unfinished  \"/sim/hid0#vid_1209&pid_5318\"  serial \"HUNG\"  product \"Model 5318\"  "
                            "version 1.1: stopped while reading its settings (nothing was written)\nstopped\n");
            continue;
        }
        const std::vector<Json> lines = JsonLines(said);
        ASSERT_EQ(lines.size(), 1u) << said;
        EXPECT_EQ(lines[0]["event"], "stopped");
        EXPECT_EQ(lines[0]["exit_code"], 0);
        ASSERT_EQ(lines[0]["unfinished"].size(), 1u);
        EXPECT_EQ(lines[0]["unfinished"][0]["stage"], "reading");
        EXPECT_EQ(lines[0]["unfinished"][0]["device"]["serial_number"], "HUNG");
    }
}

TEST_F(CliTest, TwoUnitsOfOneScanEachGetAThreadWhileOneThreadWaitsIdle)
{
    auto hold = Hold();
    AttachModel(u"THERE"); // its attempt leaves one thread waiting for work
    std::ostringstream out, err;
    ScriptedEvents events({
        Event([&] {
            SimulatedDevice device = SimulatedModel5318(VendorId, ProductId, u"HUNG");
            device.Faults.ReadHold = hold;
            Sim->Attach(device);
            AttachModel(u"HEALTHY");
        }),
        // Its line, not its write: a stop between the write and the read back
        // would rightly call it unfinished. Read on the watch's own thread,
        // the one that prints.
        StopWhen([&] { return hold->Waiting() == 1 && out.str().find("HEALTHY") != std::string::npos; }),
    });
    EXPECT_EQ(RunCli({"watch", "--set", "--ratio", "3", "--json"}, out, err, &events), cli::ExitOk);
    EXPECT_THAT(EventsAndSerials(out.str()), ElementsAre("present THERE", "plugged HEALTHY", "stopped"));
    const std::vector<Json> lines = JsonLines(out.str());
    ASSERT_EQ(lines.size(), 3u);
    ASSERT_EQ(lines[2]["unfinished"].size(), 1u) << out.str();
    EXPECT_EQ(lines[2]["unfinished"][0]["device"]["serial_number"], "HUNG");
}

// A wait that returns at once, as poll(2) with a timeout of zero does: each
// is a turn of the watch's loop, which must have something due to do.
class CountingZeroWaits : public cli::WatchWait {
public:
    explicit CountingZeroWaits(cli::WatchWait &inner) : Inner(inner) {}
    bool Start(std::string &problem) override { return Inner.Start(problem); }
    cli::WaitResult Wait(std::optional<std::chrono::milliseconds> timeout, DeviceChanges &changes) override
    {
        // Past a thousand the loop spins: let the script go on so the test ends.
        if (timeout && timeout->count() == 0 && ++ZeroWaits <= 1000)
            return cli::WaitResult::TimedOut;
        return Inner.Wait(timeout, changes);
    }
    void Wake() override { Inner.Wake(); }
    std::string WhyFailed() const override { return Inner.WhyFailed(); }
    Clock::time_point Now() override { return Inner.Now(); }
    void Busy(bool busy) override { Inner.Busy(busy); }

    std::size_t ZeroWaits = 0; // the watch's thread only
private:
    cli::WatchWait &Inner;
};

TEST_F(CliTest, ARetryDueWhileAScanRunsWaitsForItsEndWithoutSpinning)
{
    auto scanHold = Hold();
    std::size_t flaky = 0;
    Step slowScan = Event([&] {
        SimulatedDevice device = SimulatedModel5318(VendorId, ProductId, u"PLACED-SLOWLY");
        device.Faults.OriginHold = scanHold;
        Sim->Attach(device);
    });
    slowScan.Advance = std::chrono::milliseconds(250); // the failed unit's retry is due
    Step scanEnds;
    scanEnds.When = [&] { return scanHold->Waiting() == 1; };
    scanEnds.Do = [&] { scanHold->Release(); };
    ScriptedEvents script({
        Event([&] {
            flaky = AttachModel(u"FLAKY");
            Sim->Device(flaky).Faults.ReadFails = true;
        }),
        slowScan,
        scanEnds,
    });
    CountingZeroWaits events(script);
    std::ostringstream out, err;
    EXPECT_EQ(RunCli({"watch", "--json"}, out, err, &events), cli::ExitOk);
    EXPECT_EQ(events.ZeroWaits, 0u);
    const std::vector<std::string> seen = EventsAndSerials(out.str());
    EXPECT_THAT(seen, ::testing::Contains("retried FLAKY")) << "the retry comes once the scan has ended";
}

TEST_F(CliTest, AUnitThatFinishedJustBeforeTheStopIsReportedAsItEnded)
{
    auto hold = Hold();
    Step answers;
    answers.When = [&] { return hold->Waiting() == 1; };
    answers.Do = [&] { hold->Release(); };
    Step stop;
    stop.StopOnWake = true;
    ScriptedEvents events({
        Event([&] {
            SimulatedDevice device = SimulatedModel5318(VendorId, ProductId, u"LAST");
            device.Faults.ReadHold = hold;
            Sim->Attach(device);
        }),
        answers,
        stop,
    });
    std::ostringstream out, err;
    EXPECT_EQ(RunCli({"watch", "--set", "--ratio", "3", "--json"}, out, err, &events), cli::ExitOk);
    EXPECT_THAT(EventsAndSerials(out.str()), ElementsAre("plugged LAST", "stopped"));
    const std::vector<Json> lines = JsonLines(out.str());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["device"]["verified"], true);
    EXPECT_FALSE(lines[1].contains("unfinished")) << out.str();
}

TEST_F(CliTest, AFailedWaitEndsTheWatchWithAnError)
{
    AttachModel(u"THERE");
    Step failing;
    // The step does nothing else, so the failure comes at the first wait, after the unit already
    // there has been shown.
    failing.Fails = "waiting for device events failed: poll: Bad address";
    ScriptedEvents events({failing});
    std::ostringstream out, err;
    EXPECT_EQ(RunCli({"watch", "--json"}, out, err, &events), cli::ExitDeviceError);
    // The watch still closes its log with a stopped line, which carries the error's exit code for
    // a reader that sees only the output.
    EXPECT_THAT(EventsAndSerials(out.str()), ElementsAre("present THERE", "error", "stopped"));
    const std::vector<Json> lines = JsonLines(out.str());
    EXPECT_EQ(lines[1]["error"]["message"], "waiting for device events failed: poll: Bad address");
    EXPECT_EQ(lines[2]["exit_code"], cli::ExitDeviceError);
    EXPECT_THAT(err.str(), HasSubstr("can no longer wait for device events"));
}

TEST_F(CliTest, SetAllWritesTheOthersWhileOneHangsAndPrintsInScanOrder)
{
    // A's read held, or its string requests (they reach the device on Windows).
    for (const auto which : {&SimulatedFaults::ReadHold, &SimulatedFaults::StringHold}) {
        SCOPED_TRACE(which == &SimulatedFaults::ReadHold ? "read held" : "strings held");
        Unplug();
        auto hold = Hold();
        SimulatedDevice first = SimulatedModel5318(VendorId, ProductId, u"A");
        first.Faults.*which = hold;
        Sim->Attach(first);
        AttachModel(u"B");
        AttachModel(u"C");
        std::ostringstream out, err;
        int exit = -1;
        std::thread run([&] { exit = RunCli({"set", "--all", "--ratio", "3"}, out, err); });
        // A's worker may reach its hold after B and C are done: first A held,
        // then B and C written while it still is.
        EXPECT_TRUE(Eventually([&] { return hold->Waiting() == 1; })) << "A never reached its hold";
        const bool othersWritten = Eventually([&] {
            std::size_t writes = 0;
            for (std::size_t id : {1, 2})
                Sim->WithDevice(id, [&](SimulatedDevice &device) { writes += device.Writes.size(); });
            return writes == 2;
        });
        EXPECT_TRUE(othersWritten) << "B and C wait for A";
        EXPECT_EQ(hold->Waiting(), 1u);
        hold->Release();
        run.join();
        EXPECT_EQ(exit, cli::ExitOk);
        const std::string text = out.str();
        const std::size_t a = text.find("serial A\n"), b = text.find("serial B\n"), c = text.find("serial C\n");
        EXPECT_TRUE(a < b && b < c) << text;
        EXPECT_THAT(text, HasSubstr("3 devices: 3 set and verified, 0 failed\n"));
        EXPECT_TRUE(Sim->Ledger().Balanced());
    }
}

// ------------------------------------------------- units the kernel gave no node

#ifndef _WIN32
// A sysfs tree of HID devices in a folder of its own.
class SysfsTree {
public:
    SysfsTree()
    {
        char folder[] = "/tmp/zidovizez-sysfs-XXXXXX";
        Root = mkdtemp(folder);
        std::filesystem::create_directories(Root + "/bus/hid/devices");
        std::filesystem::create_directories(Root + "/class/hidraw");
    }
    ~SysfsTree() { std::filesystem::remove_all(Root); }

    // node: the hidraw node the kernel gave it, or none.
    void HidDevice(const std::string &name, const std::string &serial, const std::string &node = "")
    {
        const std::string folder = Root + "/bus/hid/devices/" + name;
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/uevent") << "DRIVER=hid-generic\nHID_ID=0003:00001209:00005318\n"
                                             "HID_NAME=Zidovizez Instruments Model 5318\nHID_UNIQ="
                                          << serial << "\n";
        if (!node.empty())
            std::filesystem::create_directories(folder + "/hidraw/" + node);
    }
    void Remove(const std::string &name) { std::filesystem::remove_all(Root + "/bus/hid/devices/" + name); }
    void HidrawNodes(int count)
    {
        for (int i = 0; i < count; ++i)
            std::filesystem::create_directories(Root + "/class/hidraw/hidraw" + std::to_string(i));
    }

    std::string Root;
};

TEST(UnreachableUnits, HidDeviceNamesOfAnyNumberWidth)
{
    struct Case {
        const char *Name;
        bool Parses;
        std::uint16_t Vendor, Product;
    };
    // A name is bus, vendor and product in hexadecimal and then a running number after the dot.
    // That number may have any width but needs at least one digit, and hexadecimal ones only. The
    // vendor has exactly four digits, so 12090 is refused and not cut short.
    const Case cases[] = {
        {"0003:1209:5318.0004", true, 0x1209, 0x5318},
        {"0003:1209:5318.10000", true, 0x1209, 0x5318}, // past 65,535 HID devices since boot
        {"0005:046D:B33A.1A2B3C", true, 0x046D, 0xB33A},
        {"0003:1209:5318", false, 0, 0},
        {"0003:1209:5318.", false, 0, 0},
        {"0003:1209:5318.00G1", false, 0, 0},
        {"0003:12090:5318.0001", false, 0, 0},
        {"hidraw3", false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::uint16_t vendor = 0, product = 0;
        EXPECT_EQ(cli::ParseHidDeviceName(c.Name, vendor, product), c.Parses);
        // For a refused name the test says nothing about the two numbers, so callers should not
        // use them.
        if (c.Parses) {
            EXPECT_EQ(vendor, c.Vendor);
            EXPECT_EQ(product, c.Product);
        }
    }
}

TEST_F(CliTest, ListNamesAUnitTheKernelGaveNoNode)
{
    SysfsTree tree;
    // In this tree A has a node and is also attached to the simulation below, as one unit seen
    // from both sides. The second device has no node and no interface in the simulation.
    tree.HidDevice("0003:1209:5318.0004", "A", "hidraw0");
    tree.HidDevice("0003:1209:5318.1000A", "Z5318-000199");
    tree.HidDevice("0003:046D:C077.0005", ""); // another maker's mouse
    tree.HidrawNodes(64);
    // Replaces the root that SetUp points to a folder that does not exist. The next test's SetUp
    // sets that again, so nothing has to be undone here.
    cli::UseSysfsRoot(tree.Root);
    AttachModel(u"A");

    CliRun run = Cli({"list"});
    // One usable unit is enough for success; the unreachable one is listed after it with the
    // reason and what to do.
    EXPECT_EQ(run.Exit, cli::ExitOk);
    EXPECT_THAT(run.Out, HasSubstr("    can be opened   yes\n" + tree.Root +
                                   "/bus/hid/devices/0003:1209:5318.1000A\n"
                                   "    vendor:product  1209:5318\n"
                                   "    name            Zidovizez Instruments Model 5318\n"
                                   "    serial number   Z5318-000199\n"
                                   "    can be opened   no: attached but not reachable: the kernel gave it no hidraw "
                                   "node: all 64 it can make are taken\n"
                                   "    what to do      unplug HID devices you do not need"));
    EXPECT_THAT(run.Out, Not(HasSubstr("C077")));
    Json doc = Cli({"list", "--json"}).Doc();
    // Unreachable units have a list of their own, so a program that goes through devices does not
    // meet entries without an interface.
    ASSERT_EQ(doc["unreachable"].size(), 1u);
    EXPECT_EQ(doc["unreachable"][0]["serial_number"], "Z5318-000199");
    EXPECT_EQ(doc["devices"].size(), 1u);

    Unplug();
    // Taken away and made anew, this time without a node, so both units are now attached and out
    // of reach.
    tree.Remove("0003:1209:5318.0004");
    tree.HidDevice("0003:1209:5318.0004", "A"); // its node gone as well
    run = Cli({"list"});
    // Units are attached but none can be used, so the code is that of no device, while the output
    // still names both.
    EXPECT_EQ(run.Exit, cli::ExitNoDevice);
    EXPECT_THAT(run.Err, HasSubstr("2 unit(s) attached but not reachable"));
    EXPECT_THAT(run.Out, AllOf(HasSubstr("serial number   A\n"), HasSubstr("serial number   Z5318-000199\n")));
}

TEST_F(CliTest, WatchNamesAUnitTheKernelGaveNoNodeOnceItStaysSo)
{
    SysfsTree tree;
    tree.HidrawNodes(64);
    cli::UseSysfsRoot(tree.Root);
    ScriptedEvents events({
        Event([&] { tree.HidDevice("0003:1209:5318.10000", "LATE"); }),
        TimePasses(),
        Event([] {}), // said once
        Event([&] { tree.Remove("0003:1209:5318.10000"); }),
    });
    std::ostringstream out, err;
    EXPECT_EQ(RunCli({"watch", "--set", "--ratio", "2", "--json"}, out, err, &events), cli::ExitOk);
    EXPECT_THAT(events.Waited, ElementsAre(std::chrono::milliseconds(1000)));
    const std::vector<Json> lines = JsonLines(out.str());
    ASSERT_EQ(lines.size(), 2u) << out.str();
    EXPECT_EQ(lines[0]["event"], "unreachable");
    EXPECT_EQ(lines[0]["unit"]["serial_number"], "LATE");
    EXPECT_EQ(lines[0]["unit"]["where"], tree.Root + "/bus/hid/devices/0003:1209:5318.10000");
    EXPECT_THAT(lines[0]["unit"]["reason"].get<std::string>(), HasSubstr("all 64"));
    EXPECT_EQ(lines[1]["event"], "stopped");
}

// Output to a pipe as the C library writes it: a write(2) that fails (an
// interrupted one among them) fails the stream.
class PipeBuffer : public std::streambuf {
public:
    explicit PipeBuffer(int fd) : Fd(fd) {}
    std::atomic<pid_t> Writer{0}; // the thread in its write, once there is one

protected:
    int overflow(int c) override
    {
        if (c != traits_type::eof())
            Pending += static_cast<char>(c);
        return c;
    }
    int sync() override
    {
        Writer = static_cast<pid_t>(syscall(SYS_gettid));
        for (std::size_t done = 0; done < Pending.size();) {
            const ssize_t wrote = write(Fd, Pending.data() + done, Pending.size() - done);
            if (wrote < 0)
                return -1;
            done += static_cast<std::size_t>(wrote);
        }
        Pending.clear();
        return 0;
    }

private:
    const int Fd;
    std::string Pending;
};

// The system call a thread of this process is in, by number; -1 when running.
long SyscallOf(pid_t thread)
{
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    std::string first;
    file >> first;
    return first == "running" || first.empty() ? -1 : std::stol(first);
}

// Whether a signal sent to the thread has yet to be taken (its handler run).
bool SignalPending(pid_t thread, int signal)
{
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/status");
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("SigPnd:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    }
    return false;
}

TEST_F(CliTest, CtrlCWhileTheOutputIsStuckEndsWithEveryLineWholeAndStoppedLast)
{
    AttachModel(u"THERE");
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    // Full, as for a reader that has stopped reading.
    fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
    std::size_t filled = 0;
    for (char block[4096] = {}; write(pipeEnds[1], block, sizeof block) > 0;)
        filled += sizeof block;
    for (char byte = 0; write(pipeEnds[1], &byte, 1) == 1;)
        ++filled;
    fcntl(pipeEnds[1], F_SETFL, 0);
    struct sigaction before {};
    sigaction(SIGINT, nullptr, &before);

    PipeBuffer buffer(pipeEnds[1]);
    std::ostream out(&buffer);
    std::ostringstream err;
    int exit = -1;
    std::thread watch([&] { exit = RunCli({"watch", "--json"}, out, err); });
    // Its first line waits in write(2) for the reader: Ctrl-C then.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!(buffer.Writer && SyscallOf(buffer.Writer) == SYS_write) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(SyscallOf(buffer.Writer), SYS_write) << "the watch never waited in its write";
    pthread_kill(watch.native_handle(), SIGINT);
    // Read nothing until the write has met the signal: room made before
    // would let the write end on its own.
    while (SignalPending(buffer.Writer, SIGINT))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::string said;
    std::thread reader([&] {
        char chunk[4096];
        for (ssize_t got; (got = read(pipeEnds[0], chunk, sizeof chunk)) > 0;)
            said.append(chunk, static_cast<std::size_t>(got));
    });
    watch.join();
    close(pipeEnds[1]);
    reader.join();
    close(pipeEnds[0]);
    EXPECT_EQ(exit, cli::ExitOk) << err.str();
    ASSERT_GE(said.size(), filled);
    EXPECT_THAT(EventsAndSerials(said.substr(filled)), ElementsAre("present THERE", "stopped"));
    struct sigaction after {};
    sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << "the watch gives SIGINT back as it found it";
}
#endif

// ------------------------------------------------------- the station's record

// A folder of the test's own, removed with everything in it.
class TempFolder {
public:
    TempFolder()
    {
        static int count = 0;
        Root = std::filesystem::temp_directory_path() /
               ("zidovizez-cli-test-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                "-" + std::to_string(++count));
        std::filesystem::create_directories(Root);
    }
    ~TempFolder() { std::filesystem::remove_all(Root); }
    std::string File(const std::string &name, const std::optional<std::string> &content = std::nullopt) const
    {
        const std::string path = (Root / name).string();
        if (content)
            std::ofstream(path, std::ios::binary) << *content;
        return path;
    }
    std::filesystem::path Root;
};

std::string Contents(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs sql on the SQLite file at path (created if missing).
void Sql(const std::string &path, const std::string &sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char *error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

std::vector<Json> Rows(const std::string &db)
{
    std::ostringstream out, err;
    EXPECT_EQ(RunCli({"records", db, "--json"}, out, err), cli::ExitOk) << err.str();
    return Json::parse(out.str())["rows"].get<std::vector<Json>>();
}

TEST_F(CliTest, SettingsFilesAndRecordsThatAreRefusedTouchNoDevice)
{
    TempFolder folder;
    const std::string saved = Cli({"get", "--json"}).Out; // no device yet: a document with none
    AttachModel(u"A");
    AttachModel(u"B");
    const std::string two = Cli({"get", "--json"}).Out;

    const std::string garbage = folder.File("garbage.db", std::string("not a database, only text\n"));
    const std::string newer = folder.File("newer.db");
    Sql(newer, "PRAGMA user_version=2; CREATE TABLE units (seq INTEGER)");
    const std::string foreign = folder.File("foreign.db");
    Sql(foreign, "CREATE TABLE accounts (name TEXT)");
    // A record whose index no longer matches its rows: only integrity_check sees it.
    const std::string damaged = folder.File("damaged.db");
    Sql(damaged, "PRAGMA user_version=1; CREATE TABLE units (seq INTEGER PRIMARY KEY, serial TEXT);"
                 "CREATE INDEX units_serial ON units(serial);"
                 "INSERT INTO units (serial) VALUES ('A'), ('B'), ('C');"
                 "PRAGMA writable_schema=ON;"
                 "UPDATE sqlite_master SET sql='CREATE INDEX units_serial ON units(seq)' WHERE name='units_serial';");

    struct Case {
        const char *Name;
        std::optional<std::string> Settings; // the file's content; nullopt: no such file
        std::vector<std::string> Args;       // "SETTINGS" and "DB" stand for the files
        std::string Db;
        const char *Says;
    };
    const std::string ok = R"({"pulse_width_ms": 60})";
    const Case cases[] = {
        {"missing file", std::nullopt, {"set", "--all", "--settings", "SETTINGS"}, "", "cannot be read"},
        {"not JSON", std::string("{\n  \"pulse_width_ms\": 60,\n}\n"), {"set", "--all", "--settings", "SETTINGS"}, "",
         "not JSON: parse error at line 3, column 1"},
        {"value outside the list", std::string(R"({"pulse_width_ms": 57})"), {"set", "--all", "--settings", "SETTINGS"},
         "", "pulse_width_ms 57 is not allowed; allowed: 30, 35,"},
        {"a number that would wrap into the list", std::string(R"({"encoder_ratio": 4294967299})"),
         {"set", "--all", "--settings", "SETTINGS"}, "", "allowed: 1, 2,"},
        {"not a number", std::string(R"({"encoder_ratio": "3"})"), {"set", "--all", "--settings", "SETTINGS"}, "",
         "encoder_ratio \"3\" is not allowed"},
        {"unknown key", std::string(R"({"pulse_width": 60})"), {"set", "--all", "--settings", "SETTINGS"}, "",
         "unknown key \"pulse_width\""},
        {"own bytes are never taken", std::string(R"({"pulse_width_ms": 60, "report": [0,60,2,1,1,1,1,1,1]})"),
         {"set", "--all", "--settings", "SETTINGS"}, "", "unknown key \"report\""},
        {"several devices", two, {"set", "--all", "--settings", "SETTINGS"}, "", "holds 2 devices"},
        {"several devices, none with the serial", two, {"set", "--serial", "C", "--settings", "SETTINGS"}, "",
         "holds 2 devices, none with serial number C"},
        {"a document of no device", saved, {"set", "--all", "--settings", "SETTINGS"}, "", "names no device"},
        {"given twice", ok, {"set", "--all", "--settings", "SETTINGS", "--pulse-width", "60"}, "", "in one place only"},
        {"nothing in it", std::string("{}"), {"set", "--all", "--settings", "SETTINGS"}, "", "holds neither"},
        {"record not SQLite", ok, {"set", "--all", "--settings", "SETTINGS", "--record", "DB"}, garbage,
         "not an SQLite database"},
        {"record of a newer schema", ok, {"watch", "--set", "--settings", "SETTINGS", "--record", "DB"}, newer,
         "schema version 2, newer than this program knows (1)"},
        {"SQLite but not a record", ok, {"set", "--all", "--settings", "SETTINGS", "--record", "DB"}, foreign,
         "not a station record"},
        {"damaged record", ok, {"set", "--all", "--settings", "SETTINGS", "--record", "DB"}, damaged,
         "damaged (integrity_check"},
        {"records of a damaged record", std::nullopt, {"records", "DB"}, damaged, "damaged (integrity_check"},
        {"records of no file", std::nullopt, {"records", "DB"}, folder.File("none.db"), "cannot be opened"},
        {"records since no time", std::nullopt, {"records", "DB", "--since", "yesterday"}, garbage, "a time is UTC"},
        {"station without a record", ok, {"set", "--all", "--settings", "SETTINGS", "--station", "S1"}, "",
         "go with --record DB"},
        {"include-present without --set", std::nullopt, {"watch", "--include-present"}, "", "belongs to watch --set"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string settings = folder.File("settings.json", c.Settings);
        if (!c.Settings)
            std::filesystem::remove(settings);
        const std::string before = c.Db.empty() ? "" : Contents(c.Db);
        std::vector<std::string> args = c.Args;
        for (std::string &arg : args)
            arg = arg == "SETTINGS" ? settings : arg == "DB" ? c.Db : arg;
        for (const bool json : {false, true}) {
            if (json)
                args.push_back("--json");
            const CliRun run = Cli(args);
            EXPECT_EQ(run.Exit, cli::ExitUsage);
            EXPECT_THAT(run.Err, HasSubstr(c.Says));
            if (json) {
                EXPECT_EQ(run.Doc()["exit_code"], cli::ExitUsage);
            }
            EXPECT_EQ(Sim->Ledger().HandlesOpened, 0) << "nothing is opened";
        }
        if (!c.Db.empty()) {
            EXPECT_EQ(Contents(c.Db), before) << "the file is left as it was";
            EXPECT_FALSE(std::filesystem::exists(c.Db + "-wal"));
        }
    }
    EXPECT_TRUE(Sim->Device(0).Writes.empty());
    EXPECT_TRUE(Sim->Device(1).Writes.empty());
}

TEST_F(CliTest, ASavedUnitsSettingsGoOnItsReplacementAndEachOutcomeHasItsRow)
{
    TempFolder folder;
    const std::size_t old = AttachModel(u"OLD");
    Sim->Device(old).Report = {0, 120, 4, 0x01, 0x00, 0x5A, 0x18, 0x00, 0x00};
    const std::size_t replacement = AttachModel(u"NEW");
    Sim->Device(replacement).Report = ReportWithOwnBytes(0x33);
    const std::string saved = folder.File("old.json", Cli({"get", "--serial", "OLD", "--json"}).Out);
    const std::string db = folder.File("station.db");

    CliRun run = Cli({"set", "--serial", "NEW", "--settings", saved, "--record", db, "--station", "line 1",
                      "--operator", "Ana"});
    EXPECT_EQ(run.Exit, cli::ExitOk) << run.Err;
    const ConfigurationReport restored{0, 120, 4, 0x33, 0x00, 0x5A, 0x33, 0x00, 0x7E};
    EXPECT_THAT(Sim->Device(replacement).Writes, ElementsAre(restored)) << "only the two settings come from the file";

    Sim->Device(old).Faults.WriteFails = true;
    run = Cli({"set", "--all", "--ratio", "3", "--record", db});
    EXPECT_EQ(run.Exit, cli::ExitDeviceError);

    const std::vector<Json> rows = Rows(db);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["seq"], 1);
    EXPECT_EQ(rows[0]["station"], "line 1");
    EXPECT_EQ(rows[0]["operator"], "Ana");
    EXPECT_EQ(rows[0]["serial_number"], "NEW");
    EXPECT_EQ(rows[0]["pulse_width_ms"], 120);
    EXPECT_EQ(rows[0]["encoder_ratio"], 4);
    EXPECT_EQ(rows[0]["bytes_before"], Json(ReportWithOwnBytes(0x33)));
    EXPECT_EQ(rows[0]["bytes_written"], Json(restored));
    EXPECT_EQ(rows[0]["bytes_read_back"], Json(restored));
    EXPECT_EQ(rows[0]["verified"], true);
    EXPECT_EQ(rows[0]["outcome"], "ok");
    EXPECT_EQ(rows[0]["attempt"], 1);
    // std::regex: GoogleTest's own on Windows knows no brackets or counts.
    const std::string time = rows[0]["time"].get<std::string>();
    EXPECT_TRUE(std::regex_match(time, std::regex(R"(20[0-9-]{8}T[0-9:]{8}\.[0-9]{3}Z)"))) << time;
    EXPECT_EQ(rows[1]["serial_number"], "OLD");
    EXPECT_EQ(rows[1]["outcome"], "device_error");
    EXPECT_EQ(rows[1]["exit_code"], cli::ExitDeviceError);
    EXPECT_TRUE(rows[1]["bytes_written"].is_null());
    EXPECT_THAT(rows[1]["message"].get<std::string>(), HasSubstr("did not take the new settings"));
    EXPECT_EQ(rows[2]["serial_number"], "NEW");
    EXPECT_TRUE(rows[2]["pulse_width_ms"].is_null()) << "not asked for";
    EXPECT_NE(rows[2]["station"], "line 1") << "the host's name by default";
    EXPECT_TRUE(rows[2]["operator"].is_null());

    // A document of several devices gives the settings of the one set, by its serial number.
    const std::string both = folder.File("both.json", Cli({"get", "--json"}).Out);
    Sim->Device(old).Faults.WriteFails = false;
    EXPECT_EQ(Cli({"set", "--serial", "OLD", "--settings", both}).Exit, cli::ExitOk);
    EXPECT_EQ(Sim->Device(old).Writes.back()[ReportOffset::EncoderRatio], 4);

    std::ostringstream out, err;
    EXPECT_EQ(RunCli({"records", db, "--serial", "OLD", "--json"}, out, err), cli::ExitOk);
    EXPECT_EQ(Json::parse(out.str())["rows"].size(), 1u);
#ifndef _WIN32
    // Which rows the line database has not taken, as its forwarder noted it.
    EXPECT_TRUE(Json::parse(out.str())["line_acknowledged_seq"].is_null()) << "no line database ever set";
    EXPECT_FALSE(Json::parse(out.str())["rows"][0].contains("in_line"));
    Sql(db, "CREATE TABLE line_progress (id INTEGER PRIMARY KEY CHECK (id = 1), acknowledged INTEGER NOT NULL);"
            "INSERT INTO line_progress VALUES (1, 2)");
    {
        std::ostringstream json, text, complaints;
        EXPECT_EQ(RunCli({"records", db, "--json"}, json, complaints), cli::ExitOk);
        const Json document = Json::parse(json.str());
        EXPECT_EQ(document["line_acknowledged_seq"], 2);
        EXPECT_EQ(document["rows"][1]["in_line"], true);
        EXPECT_EQ(document["rows"][2]["in_line"], false);
        EXPECT_EQ(RunCli({"records", db}, text, complaints), cli::ExitOk);
        const std::string lines = text.str(), mark = "  (not yet in the line database)\n";
        EXPECT_EQ(lines.find(mark), lines.size() - mark.size()) << lines << "only the last row, seq 3";
    }
#endif
    const std::string day = rows[0]["time"].get<std::string>().substr(0, 10);
    for (const auto &[filter, count] : std::vector<std::pair<std::vector<std::string>, std::size_t>>{
             {{"--station", "line 1"}, 1}, {{"--until", day}, 3}, {{"--since", day}, 3}, {{"--until", "2000"}, 0}}) {
        std::vector<std::string> args{"records", db, "--json"};
        args.insert(args.end(), filter.begin(), filter.end());
        std::ostringstream filtered, complaints;
        EXPECT_EQ(RunCli(args, filtered, complaints), cli::ExitOk);
        EXPECT_EQ(Json::parse(filtered.str())["rows"].size(), count) << filter[0] << " " << filter[1];
    }
}

// Holds the record's write lock, as a second station writing the file would.
class RecordLocker {
public:
    explicit RecordLocker(const std::string &path)
    {
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    }
    ~RecordLocker() { Release(); }
    void Release()
    {
        if (!db)
            return;
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        db = nullptr;
    }

private:
    sqlite3 *db = nullptr;
};

TEST_F(CliTest, AUnitIsNeverWrittenForARecordThatCannotTakeItsRow)
{
    TempFolder folder;
    const std::string db = folder.File("station.db");
    const std::size_t first = AttachModel(u"FIRST");
    EXPECT_EQ(Cli({"set", "--ratio", "3", "--record", db}).Exit, cli::ExitOk);
    {
        RecordLocker other(db);
        std::ostringstream reader, readerErr;
        EXPECT_EQ(RunCli({"records", db}, reader, readerErr), cli::ExitOk) << "readers never wait for a writer";
        EXPECT_THAT(reader.str(), HasSubstr("serial \"FIRST\""));
        const CliRun run = Cli({"set", "--ratio", "4", "--record", db, "--json"});
        EXPECT_EQ(run.Exit, cli::ExitRecordFailed);
        EXPECT_EQ(run.Doc()["error"]["code"], "record_failed");
        EXPECT_THAT(run.Err, AllOf(HasSubstr("the record " + db + " cannot be written"), HasSubstr("left unwritten")));
    }
    EXPECT_EQ(Sim->Device(first).Writes.size(), 1u) << "only the write the record took";

    // The watch goes on: the unit that arrives while the record is locked waits, and is written once it is not.
    auto other = std::make_shared<RecordLocker>(db);
    std::size_t arrival = 0;
    ScriptedEvents events({
        Event([&] { arrival = AttachModel(u"WAITED"); }),
        TimePasses([&] { EXPECT_TRUE(Sim->Device(arrival).Writes.empty()); other->Release(); }),
    });
    std::ostringstream out, err;
    EXPECT_EQ(RunCli({"watch", "--set", "--ratio", "1", "--record", db}, out, err, &events), cli::ExitOk);
    EXPECT_EQ(Sim->Device(arrival).Writes.size(), 1u);
    const std::string text = out.str();
    EXPECT_THAT(text, HasSubstr("error  the record " + db + " cannot be written"));
    EXPECT_THAT(text, HasSubstr("retried  \"/sim/hid1"));
    const std::vector<Json> rows = Rows(db);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["serial_number"], "WAITED");
    EXPECT_EQ(rows[1]["outcome"], "ok");
    EXPECT_EQ(rows[1]["attempt"], 1) << "waiting for the record is no attempt at the unit";
}

TEST_F(CliTest, WatchIncludePresentWritesThePresentUnitsThatNeedIt)
{
    TempFolder folder;
    const std::string db = folder.File("station.db");
    const std::string settings = folder.File("line.json", std::string(R"({"pulse_width_ms": 50, "encoder_ratio": 2})"));
    const std::size_t held = AttachModel(u"HELD");   // 50 ms, 1 : 2 already
    const std::size_t stale = AttachModel(u"STALE");
    Sim->Device(stale).Report = {0, 90, 4, 0x01, 0x00, 0x5A, 0x18, 0x00, 0x00};
    ScriptedEvents events({});
    std::ostringstream out, err;
    EXPECT_EQ(RunCli({"watch", "--set", "--include-present", "--settings", settings, "--record", db, "--json"}, out,
                     err, &events),
              cli::ExitOk);
    EXPECT_TRUE(Sim->Device(held).Writes.empty());
    EXPECT_EQ(Sim->Device(stale).Writes.size(), 1u);
    const std::vector<Json> lines = JsonLines(out.str());
    ASSERT_EQ(lines.size(), 3u) << out.str();
    EXPECT_EQ(lines[0]["already_set"], true);
    EXPECT_FALSE(lines[1].contains("already_set"));
    EXPECT_EQ(lines[1]["device"]["verified"], true);
    const std::vector<Json> rows = Rows(db);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["serial_number"], "HELD");
    EXPECT_EQ(rows[0]["outcome"], "already_set");
    EXPECT_TRUE(rows[0]["bytes_written"].is_null());
    EXPECT_EQ(rows[1]["outcome"], "ok");
}

TEST(RecordsCsv, FieldsAreQuotedAsRfc4180AndFormulasDefused)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"=SUM(A1)", "\"'=SUM(A1)\""},
        {"+1", "\"'+1\""},
        {"-1,2", "\"'-1,2\""},
        {"@cmd", "\"'@cmd\""},
        {"\tx", "\"'\tx\""},
        {"Zürich ✓", "Zürich ✓"},
        {"a=b", "a=b"},
    };
    for (const auto &[text, field] : cases)
        EXPECT_EQ(cli::CsvField(text, true), field) << text;
}

} // namespace
