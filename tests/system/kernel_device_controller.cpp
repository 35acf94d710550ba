// Test devices made by the kernel: each is a virtual_5318 process on /dev/uhid,
// or a usb_5318 process on the USB/IP host controller, reached through this
// build's Linux back end and a real /dev/hidrawN.
#include "device_controller.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef VIRTUAL_5318_PATH
#error "VIRTUAL_5318_PATH must name the virtual device program"
#endif
#ifndef USB_5318_PATH
#error "USB_5318_PATH must name the USB device program"
#endif

namespace zidovizez::testing {

namespace {

constexpr auto DeviceStartTimeLimit = std::chrono::seconds(15);
constexpr uid_t UserWithoutAccess = 65534; // nobody: hidraw nodes are root's alone here

bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Runs one child process for each plugged device. The number Plug returns is the place in Devices,
// so entries are never erased or moved: a device that has gone keeps its entry with Pid -1. Usb
// picks the program and the way a device is held and let go.
class KernelController : public DeviceController {
public:
    explicit KernelController(bool usb) : Usb(usb)
    {
        // An array and not a pointer to a literal, because mkdtemp writes the folder's name over
        // the Xs.
        char dir[] = "/tmp/virtual-5318-XXXXXX";
        if (!mkdtemp(dir))
            throw std::runtime_error("cannot make a folder for the device logs");
        Folder = dir;
        Hid = CreatePlatformServices();
    }

    ~KernelController() override
    {
        // The back end goes before the devices it uses. The files go after the programs, because
        // Stop reads the ready file, and the folder last, because rmdir takes only an empty one.
        Hid.reset();
        for (std::size_t i = 0; i < Devices.size(); ++i)
            Stop(i, SIGTERM);
        for (const Device &device : Devices) {
            std::remove(device.Log.c_str());
            std::remove(device.Ready.c_str());
            std::remove(device.Hold.c_str());
        }
        rmdir(Folder.c_str());
    }

    const char *Name() const override { return Usb ? "usb" : "kernel"; }
    HidServices &Services() override { return *Hid; }

    int Plug(const TestDevice &model) override
    {
        const std::size_t index = Devices.size();
        Device device;
        device.Log = Folder + "/device-" + std::to_string(index) + ".log";
        device.Ready = Folder + "/device-" + std::to_string(index) + ".ready";
        device.Hold = Folder + "/device-" + std::to_string(index) + ".hold";

        std::vector<std::string> args = {Usb ? USB_5318_PATH : VIRTUAL_5318_PATH, "--vendor", Hex(model.VendorId, 4),
                                         "--product", Hex(model.ProductId, 4), "--version", Hex(model.Version, 4),
                                         "--name", model.Product, "--log", device.Log, "--ready", device.Ready,
                                         "--report", ReportArg(model)};
        // A USB unit with an empty serial gets no option, and so no serial string descriptor at
        // all; virtual_5318 is given the option even when the text is empty.
        if (!model.SerialNumber.empty() || !Usb) {
            args.push_back("--serial");
            args.push_back(model.SerialNumber);
        }
        if (Usb) {
            args.push_back("--manufacturer");
            args.push_back(model.Manufacturer);
        }
        if (model.RefusesRead)
            args.push_back("--refuse-read");
        if (model.ReadLength) {
            args.push_back("--short-read");
            args.push_back(std::to_string(*model.ReadLength));
        }
        if (model.RefusesWrite)
            args.push_back("--refuse-write");
        if ((model.NeverAnswersRead || model.HoldsRead) && Usb) {
            args.push_back("--read");
            args.push_back(model.NeverAnswersRead ? "hang" : "hold");
        }
        if (model.HoldsRead && Usb) {
            // The hold file has to exist before the program starts, since usb_5318 answers at once
            // when it finds none.
            std::ofstream(device.Hold).flush();
            args.push_back("--hold");
            args.push_back(device.Hold);
        }

        device.Pid = fork();
        if (device.Pid == 0) {
            std::vector<char *> argv;
            for (std::string &arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only if execv failed. _exit leaves the parent's copied buffers and exit
            // handlers alone; the parent sees the child end before its ready file appears and
            // throws.
            _exit(127);
        }
        if (device.Pid < 0)
            throw std::runtime_error("cannot start virtual_5318");
        // Recorded before the wait, so that a unit which does not appear in time is still stopped
        // by the destructor.
        Devices.push_back(device);

        const auto limit = std::chrono::steady_clock::now() + DeviceStartTimeLimit;
        while (!Exists(device.Ready)) {
            int status = 0;
            // This waitpid has reaped the child and its pid may be given to another process, so
            // the entry is cleared to keep Stop from signalling it.
            if (waitpid(device.Pid, &status, WNOHANG) == device.Pid) {
                Devices.back().Pid = -1;
                throw std::runtime_error("virtual_5318 ended before its device appeared");
            }
            if (std::chrono::steady_clock::now() > limit)
                throw std::runtime_error("virtual_5318's device did not appear in time");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A uhid unit whose program is stopped answers nothing, as a hung
        // unit; once let go on, it answers what uhid still waits for.
        if ((model.NeverAnswersRead || model.HoldsRead) && !Usb)
            kill(device.Pid, SIGSTOP);
        return static_cast<int>(index);
    }

    void Unplug(int device) override { Stop(static_cast<std::size_t>(device), SIGUSR1); }

    void Release(int device) override
    {
        const Device &d = Devices.at(static_cast<std::size_t>(device));
        // usb_5318 looks for the hold file on each turn of its loop and answers what it held once
        // the file is gone; the stopped uhid program just needs to run again.
        if (Usb)
            std::remove(d.Hold.c_str());
        else
            kill(d.Pid, SIGCONT);
    }

    // Reads the writes back from the program's log. A line "write 00 37 02 01 00 5a 18 00 00"
    // gives nine bytes; lines that begin with another word, such as "held write", and lines with
    // fewer bytes are passed over.
    std::vector<ConfigurationReport> Writes(int device) override
    {
        std::vector<ConfigurationReport> writes;
        std::ifstream log(Devices.at(static_cast<std::size_t>(device)).Log);
        std::string line;
        while (std::getline(log, line)) {
            std::istringstream words(line);
            std::string what;
            words >> what;
            if (what != "write")
                continue;
            ConfigurationReport report{};
            std::size_t n = 0;
            // An unsigned, because >> into a uint8_t would take one character instead of a hex
            // number.
            unsigned byte = 0;
            while (n < report.size() && words >> std::hex >> byte)
                report[n++] = static_cast<std::uint8_t>(byte);
            if (n == report.size())
                writes.push_back(report);
        }
        return writes;
    }

    void WithoutAccess(int, const std::function<void()> &body) override
    {
        // Only the effective user changes, so root can come back afterwards.
        const bool root = geteuid() == 0;
        if (root && seteuid(UserWithoutAccess) != 0)
            throw std::runtime_error("cannot become a user without access");
        body();
        // Going on as the other user would make later tests fail for the wrong reason, so the
        // whole run ends.
        if (root && seteuid(0) != 0)
            std::abort();
    }

    bool CarriesManufacturerAndVersion() const override { return Usb; }

private:
    struct Device {
        pid_t Pid = -1;
        std::string Log;
        std::string Ready;
        std::string Hold;
    };

    static std::string Hex(unsigned value, int digits)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%0*x", digits, value);
        return text;
    }

    static std::string ReportArg(const TestDevice &model)
    {
        std::string arg;
        // Two hex digits a byte with commas between: a report of 50, 2, 1 and so on begins
        // 32,02,01.
        for (std::uint8_t byte : model.Stored)
            arg += (arg.empty() ? "" : ",") + Hex(byte, 2);
        return arg;
    }

    // Ends the unit's program and waits for the kernel to remove its node,
    // which it does as the device goes (on USB a while after the program
    // ends), so that the next scan, of this test or the next, cannot see it.
    void Stop(std::size_t index, int signal)
    {
        Device &device = Devices[index];
        if (device.Pid <= 0)
            return;
        // The node's path comes from the ready file. A unit that did not get that far leaves it
        // empty, and the wait for the node at the end is skipped.
        std::ifstream ready(device.Ready);
        std::string node;
        std::getline(ready, node);
        kill(device.Pid, signal);
        // A stopped process does not act on SIGTERM or SIGUSR1 until it is continued, so SIGCONT
        // follows whichever was sent.
        kill(device.Pid, SIGCONT);
        int status = 0;
        bool ended = false;
        // At most 250 waits of 20 ms, about 5 s, for an orderly end; SIGKILL then settles it, and
        // the blocking waitpid leaves no zombie.
        for (int i = 0; i < 250 && !ended; ++i) {
            ended = waitpid(device.Pid, &status, WNOHANG) == device.Pid;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!ended) {
            kill(device.Pid, SIGKILL);
            waitpid(device.Pid, &status, 0);
        }
        device.Pid = -1;
        for (int i = 0; i < 250 && !node.empty() && Exists(node); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    bool Usb;
    std::string Folder;
    std::unique_ptr<HidServices> Hid;
    std::vector<Device> Devices;
};

} // namespace

std::unique_ptr<DeviceController> MakeKernelController(std::string &whyNot)
{
    // A null result with a reason makes the fixture skip its tests, instead of failing them, where
    // uhid cannot be used.
    if (access("/dev/uhid", R_OK | W_OK) != 0) {
        whyNot = "no usable /dev/uhid here (the system tests run these in a QEMU guest)";
        return nullptr;
    }
    return std::make_unique<KernelController>(false);
}

std::unique_ptr<DeviceController> MakeUsbController(std::string &whyNot)
{
    // usb_5318 attaches by writing to this file, so write access to it is the condition.
    if (access("/sys/devices/platform/vhci_hcd.0/attach", W_OK) != 0) {
        whyNot = "no USB/IP host controller (vhci-hcd) here (scenarios/usb.sh loads it in a QEMU guest)";
        return nullptr;
    }
    return std::make_unique<KernelController>(true);
}

} // namespace zidovizez::testing
