// A Model 5318 on a USB bus of the guest's kernel, for the system tests: the
// kernel's USB/IP host controller (vhci-hcd) takes this program as the far
// end of a USB cable, so usbhid binds it as it binds a real unit, with its
// control transfers, its string descriptors, its bcdDevice and its 5 s
// timeouts. The program hands vhci-hcd one end of a socket pair through the
// controller's sysfs attach file (what `usbip attach` does after its network
// handshake) and serves the USB/IP requests that come over it.
//
// The configuration report is the one virtual_5318 speaks: one feature report
// without report IDs, 8 bytes, read with GET_REPORT and written with
// SET_REPORT on endpoint 0. The log has the same lines as virtual_5318's, the
// report ID 0 put in front of the 8 bytes as hidraw shows them:
//   "write 00 37 02 01 00 5a 18 00 00", "refused ...", "read ...", "unplugged"
// and, for a request it does not answer, "held read"/"held write 00 37 ...", then
// "cancelled read after MS ms" when the kernel gives up on it, or
// "released read after MS ms" when the test lets it be answered.
//
// --read MODE and --write MODE say how GET_REPORT and SET_REPORT are met:
//   answer      as a working unit (the default)
//   stall       a STALL handshake (--refuse-read, --refuse-write)
//   hang        never answered; the kernel's cancel is answered
//   hold        held while the --hold file exists (a test's finger on the
//               unit), answered once the file is removed; answered at once
//               while there is no such file. usbhid gives up after 5 s.
//   disconnect  the cable is pulled while the request waits
// SIGUSR1 unplugs the unit; SIGTERM/SIGINT unplug it and end. The hidraw
// node's path goes to the --ready file once it exists.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <dirent.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t ReportDataSize = 8;
const char VhciDir[] = "/sys/devices/platform/vhci_hcd.0";
constexpr int HighSpeed = 3; // enum usb_device_speed

const std::uint8_t ReportDescriptor[] = {
    0x06, 0x00, 0xFF, // Usage Page (vendor 0xFF00)
    0x09, 0x01,       // Usage (1)
    0xA1, 0x01,       // Collection (Application)
    0x09, 0x02,       //   Usage (2)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xFF, 0x00, //   Logical Maximum (255)
    0x75, 0x08,       //   Report Size (8)
    0x95, 0x08,       //   Report Count (8)
    0xB1, 0x02,       //   Feature (Data, Variable, Absolute)
    0xC0,             // End Collection
};

enum class Mode { Answer, Stall, Hang, Hold, Disconnect };

struct Options {
    unsigned vendor = 0x1209;
    unsigned product = 0x5318;
    unsigned version = 0x0123;
    std::string manufacturer = "Zidovizez Instruments";
    std::string name = "Model 5318";
    std::optional<std::string> serial; // none unless asked for, as many units ship
    std::uint8_t stored[ReportDataSize] = {50, 2, 0x01, 0x00, 0x5A, 0x18, 0x00, 0x00};
    std::string logPath;
    std::string readyPath;
    std::string holdPath;
    Mode read = Mode::Answer;
    Mode write = Mode::Answer;
    std::optional<std::size_t> readLength; // hidraw's bytes, report ID included
};

volatile sig_atomic_t unplugRequested = 0;
volatile sig_atomic_t endRequested = 0;

[[noreturn]] void Usage()
{
    std::fprintf(stderr,
                 "usage: usb_5318 [--vendor HEX] [--product HEX] [--version HEX] [--manufacturer TEXT]\n"
                 "       [--name TEXT] [--serial TEXT] [--report B1,...,B8 (hex)] [--log FILE] [--ready FILE]\n"
                 "       [--read MODE] [--write MODE] (answer|stall|hang|hold|disconnect) [--hold FILE]\n"
                 "       [--refuse-read] [--refuse-write] [--short-read BYTES]\n");
    std::exit(2);
}

unsigned ParseHex(const char *text, unsigned max)
{
    char *end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 16);
    if (!*text || *end || value > max)
        Usage();
    return static_cast<unsigned>(value);
}

Mode ParseMode(const std::string &text)
{
    if (text == "answer") return Mode::Answer;
    if (text == "stall") return Mode::Stall;
    if (text == "hang") return Mode::Hang;
    if (text == "hold") return Mode::Hold;
    if (text == "disconnect") return Mode::Disconnect;
    Usage();
}

Options ParseOptions(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char * {
            if (i + 1 >= argc)
                Usage();
            return argv[++i];
        };
        if (arg == "--vendor") options.vendor = ParseHex(value(), 0xFFFF);
        else if (arg == "--product") options.product = ParseHex(value(), 0xFFFF);
        else if (arg == "--version") options.version = ParseHex(value(), 0xFFFF);
        else if (arg == "--manufacturer") options.manufacturer = value();
        else if (arg == "--name") options.name = value();
        else if (arg == "--serial") options.serial = value();
        else if (arg == "--log") options.logPath = value();
        else if (arg == "--ready") options.readyPath = value();
        else if (arg == "--hold") options.holdPath = value();
        else if (arg == "--read") options.read = ParseMode(value());
        else if (arg == "--write") options.write = ParseMode(value());
        else if (arg == "--refuse-read") options.read = Mode::Stall;
        else if (arg == "--refuse-write") options.write = Mode::Stall;
        else if (arg == "--short-read") options.readLength = std::strtoul(value(), nullptr, 10);
        else if (arg == "--report") {
            std::stringstream bytes(value());
            std::string byte;
            std::size_t n = 0;
            while (std::getline(bytes, byte, ',')) {
                if (n == ReportDataSize)
                    Usage();
                options.stored[n++] = static_cast<std::uint8_t>(ParseHex(byte.c_str(), 0xFF));
            }
            if (n != ReportDataSize)
                Usage();
        } else
            Usage();
    }
    if ((options.read == Mode::Hold || options.write == Mode::Hold) && options.holdPath.empty())
        Usage();
    return options;
}

// A USB string descriptor: UTF-16LE, code points past the BMP as surrogate pairs.
std::vector<std::uint8_t> StringDescriptor(const std::string &utf8)
{
    std::vector<std::uint8_t> out = {0, 3};
    auto unit = [&](unsigned u) {
        out.push_back(static_cast<std::uint8_t>(u));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    for (std::size_t i = 0; i < utf8.size() && out.size() + 4 <= 255;) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        unsigned cp = extra ? c & (0x3Fu >> extra) : c;
        for (int k = 1; k <= extra && i + k < utf8.size(); ++k)
            cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        i += 1 + extra;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 | cp >> 10);
            unit(0xDC00 | (cp & 0x3FF));
        } else
            unit(cp);
    }
    out[0] = static_cast<std::uint8_t>(out.size());
    return out;
}

// USB/IP's header: 48 bytes, big-endian words; the setup packet as on the bus.
struct Pdu {
    std::uint32_t command, seqnum, devid, direction, ep;
    std::uint32_t word[5]; // CMD_SUBMIT: flags, length, start frame, packets, interval
    std::uint8_t setup[8];
};
constexpr std::uint32_t CmdSubmit = 1, CmdUnlink = 2, RetSubmit = 3, RetUnlink = 4;
constexpr std::size_t PduSize = 48;

class Unit {
public:
    explicit Unit(const Options &options) : options(options)
    {
        std::memcpy(stored, options.stored, ReportDataSize);
    }

    bool Plug()
    {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            std::perror("usb_5318: socketpair");
            return false;
        }
        fd = pair[0];
        // A free USB 2 port; another unit may take it first, and the
        // controller then refuses the attach.
        bool attached = false;
        for (port = 0; !attached && FreeHighSpeedPort(port); ++port) {
            std::ofstream attach(std::string(VhciDir) + "/attach");
            attach << port << ' ' << pair[1] << ' ' << (0x10000 | (port + 2)) << ' ' << HighSpeed << std::flush;
            attached = static_cast<bool>(attach);
        }
        --port;
        // The controller keeps its own reference to its end.
        close(pair[1]);
        if (!attached)
            std::fprintf(stderr, "usb_5318: no free port on %s (is vhci-hcd loaded?)\n", VhciDir);
        return attached;
    }

    void Run()
    {
        bool announced = false;
        while (!endRequested && !unplugRequested && fd >= 0) {
            pollfd waiting{fd, POLLIN, 0};
            const int ready = poll(&waiting, 1, 50);
            if (ready < 0 && errno != EINTR)
                break;
            if (ready > 0 && !Serve())
                break;
            if (!Release())
                break;
            if (!announced)
                announced = Announce();
        }
        Unplug();
    }

private:
    static bool ReadAll(int from, void *to, std::size_t size)
    {
        auto *p = static_cast<std::uint8_t *>(to);
        while (size) {
            const ssize_t got = read(from, p, size);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            p += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }

    static std::uint32_t Word(const std::uint8_t *p)
    {
        std::uint32_t w;
        std::memcpy(&w, p, 4);
        return ntohl(w);
    }

    static void PutWord(std::uint8_t *p, std::uint32_t w)
    {
        w = htonl(w);
        std::memcpy(p, &w, 4);
    }

    bool Serve()
    {
        std::uint8_t raw[PduSize];
        if (!ReadAll(fd, raw, sizeof raw))
            return false;
        Pdu pdu{};
        pdu.command = Word(raw);
        pdu.seqnum = Word(raw + 4);
        pdu.devid = Word(raw + 8);
        pdu.direction = Word(raw + 12);
        pdu.ep = Word(raw + 16);
        for (int i = 0; i < 5; ++i)
            pdu.word[i] = Word(raw + 20 + 4 * i);
        std::memcpy(pdu.setup, raw + 40, 8);
        if (pdu.command == CmdUnlink)
            return Cancel(pdu);
        if (pdu.command != CmdSubmit)
            return false;
        std::vector<std::uint8_t> out;
        const auto length = static_cast<std::int32_t>(pdu.word[1]);
        if (pdu.direction == 0 && length > 0) {
            out.resize(static_cast<std::size_t>(length));
            if (!ReadAll(fd, out.data(), out.size()))
                return false;
        }
        if (pdu.ep != 0) {
            // The interrupt IN endpoint: the unit has nothing to say.
            held[pdu.seqnum] = {"interrupt", std::chrono::steady_clock::now(), pdu, {}};
            return true;
        }
        return Control(pdu, out);
    }

    bool Reply(const Pdu &pdu, int status, const std::vector<std::uint8_t> &in, std::size_t outLength = 0)
    {
        std::uint8_t raw[PduSize] = {};
        PutWord(raw, RetSubmit);
        PutWord(raw + 4, pdu.seqnum);
        const std::size_t limit = pdu.word[1];
        const std::size_t actual = pdu.direction ? std::min(in.size(), limit) : outLength;
        PutWord(raw + 20, static_cast<std::uint32_t>(status));
        PutWord(raw + 24, static_cast<std::uint32_t>(actual));
        PutWord(raw + 32, pdu.word[3]); // packets: none for control transfers, as sent
        std::vector<std::uint8_t> message(raw, raw + sizeof raw);
        if (pdu.direction && status == 0)
            message.insert(message.end(), in.begin(), in.begin() + static_cast<long>(actual));
        return write(fd, message.data(), message.size()) == static_cast<ssize_t>(message.size());
    }

    bool Stall(const Pdu &pdu) { return Reply(pdu, -EPIPE, {}); }

    // The kernel gave up on a request (usbhid's timeout, or a node closed):
    // it waits for this answer before it goes on, and a late answer to the
    // request itself would be taken for a broken link.
    bool Cancel(const Pdu &pdu)
    {
        const std::uint32_t target = pdu.word[0];
        int status = 0;
        if (auto it = held.find(target); it != held.end()) {
            status = -ECONNRESET;
            if (it->second.what != "interrupt") {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - it->second.since)
                                    .count();
                Log("cancelled " + it->second.what + " after " + std::to_string(ms) + " ms");
            }
            held.erase(it);
        }
        std::uint8_t raw[PduSize] = {};
        PutWord(raw, RetUnlink);
        PutWord(raw + 4, pdu.seqnum);
        PutWord(raw + 20, static_cast<std::uint32_t>(status));
        return write(fd, raw, sizeof raw) == static_cast<ssize_t>(sizeof raw);
    }

    // Meets a request as MODE asks: nothing when a working unit's answer is
    // due, else whether the unit goes on.
    std::optional<bool> Misbehave(Mode mode, const Pdu &pdu, const std::string &what,
                                  const std::vector<std::uint8_t> &data, const std::vector<std::uint8_t> &shown = {})
    {
        switch (mode) {
        case Mode::Answer:
            return std::nullopt;
        case Mode::Stall:
            return Stall(pdu);
        case Mode::Hold:
            if (!Holding())
                return std::nullopt;
            [[fallthrough]];
        case Mode::Hang:
            Log("held " + what, shown);
            held[pdu.seqnum] = {what, std::chrono::steady_clock::now(), pdu, data};
            return true;
        case Mode::Disconnect:
            Log("disconnected during " + what);
            return false;
        }
        return false;
    }

    bool Control(const Pdu &pdu, const std::vector<std::uint8_t> &data)
    {
        const std::uint8_t type = pdu.setup[0], request = pdu.setup[1];
        const unsigned value = pdu.setup[2] | pdu.setup[3] << 8;
        const unsigned kind = value >> 8, index = value & 0xFF;
        const std::vector<std::uint8_t> none;

        if (type == 0x80 && request == 6) { // GET_DESCRIPTOR, device
            if (kind == 1)
                return Reply(pdu, 0, DeviceDescriptor());
            if (kind == 2)
                return Reply(pdu, 0, ConfigurationDescriptor());
            if (kind == 3)
                return Reply(pdu, 0, String(index));
            return Stall(pdu); // qualifier, BOS, ...: a full-featured USB 2.0 unit has none
        }
        if (type == 0x81 && request == 6 && kind == 0x22) // HID report descriptor
            return Reply(pdu, 0, {std::begin(ReportDescriptor), std::end(ReportDescriptor)});
        if (type == 0x80 && request == 0) // GET_STATUS
            return Reply(pdu, 0, {0, 0});
        if (type == 0x00 && request == 9) // SET_CONFIGURATION
            return Reply(pdu, 0, none);
        if (type == 0x01 && request == 11) // SET_INTERFACE
            return Reply(pdu, 0, none);
        if (type == 0x21 && request == 0x0A) // SET_IDLE: usbhid asks, and copes with a STALL
            return Stall(pdu);
        // A held request is met again when it is released, and answered then.
        if (type == 0xA1 && request == 0x01 && kind == 3) { // GET_REPORT (Feature)
            if (auto goOn = Misbehave(held.count(pdu.seqnum) ? Mode::Answer : options.read, pdu, "read", data))
                return *goOn;
            std::vector<std::uint8_t> report(stored, stored + ReportDataSize);
            if (options.readLength)
                report.resize(std::min<std::size_t>(report.size(), *options.readLength ? *options.readLength - 1 : 0));
            std::vector<std::uint8_t> shown = {static_cast<std::uint8_t>(index)};
            shown.insert(shown.end(), report.begin(), report.end());
            Log("read", shown);
            return Reply(pdu, 0, report);
        }
        if (type == 0x21 && request == 0x09 && kind == 3) { // SET_REPORT (Feature)
            std::vector<std::uint8_t> shown = {static_cast<std::uint8_t>(index)};
            shown.insert(shown.end(), data.begin(), data.end());
            if (options.write == Mode::Stall)
                Log("refused", shown);
            if (auto goOn = Misbehave(held.count(pdu.seqnum) ? Mode::Answer : options.write, pdu, "write", data, shown))
                return *goOn;
            Log("write", shown);
            if (data.size() == ReportDataSize)
                std::memcpy(stored, data.data(), ReportDataSize);
            return Reply(pdu, 0, none, data.size());
        }
        return Stall(pdu);
    }

    std::vector<std::uint8_t> DeviceDescriptor() const
    {
        return {18, 1, 0x00, 0x02, // USB 2.0: no BOS descriptor to ask for
                0, 0, 0, 64,
                static_cast<std::uint8_t>(options.vendor), static_cast<std::uint8_t>(options.vendor >> 8),
                static_cast<std::uint8_t>(options.product), static_cast<std::uint8_t>(options.product >> 8),
                static_cast<std::uint8_t>(options.version), static_cast<std::uint8_t>(options.version >> 8),
                1, 2, static_cast<std::uint8_t>(options.serial ? 3 : 0), 1};
    }

    std::vector<std::uint8_t> ConfigurationDescriptor() const
    {
        const auto rd = static_cast<std::uint8_t>(sizeof ReportDescriptor);
        std::vector<std::uint8_t> d = {
            9, 2, 0, 0, 1, 1, 0, 0x80, 50,            // one interface, bus powered, 100 mA
            9, 4, 0, 0, 1, 3, 0, 0, 0,                // HID, no boot protocol, one endpoint
            9, 0x21, 0x11, 0x01, 0, 1, 0x22, rd, 0,   // HID 1.11, one report descriptor
            7, 5, 0x81, 0x03, 8, 0, 4,                // interrupt IN, 8 bytes, every 1 ms
        };
        d[2] = static_cast<std::uint8_t>(d.size());
        return d;
    }

    std::vector<std::uint8_t> String(unsigned index) const
    {
        switch (index) {
        case 0: return {4, 3, 0x09, 0x04}; // English (United States)
        case 1: return StringDescriptor(options.manufacturer);
        case 2: return StringDescriptor(options.name);
        case 3:
            if (options.serial)
                return StringDescriptor(*options.serial);
            break;
        }
        return {};
    }

    void Log(const std::string &what, const std::vector<std::uint8_t> &bytes = {}) const
    {
        if (options.logPath.empty())
            return;
        std::ofstream log(options.logPath, std::ios::app);
        log << what;
        char hex[4];
        for (std::uint8_t byte : bytes) {
            std::snprintf(hex, sizeof hex, " %02x", byte);
            log << hex;
        }
        log << '\n';
    }

    // The controller's table of ports, a line each:
    //   "hs  0000 006 003 00010002 000004 3-1" (USB 2, in use by "3-1")
    //   "hs  0001 004 000 00000000 000000 0-0" (free)
    struct PortStatus {
        std::string hub, state, busid;
    };
    static std::optional<PortStatus> Status(int port)
    {
        std::ifstream status(std::string(VhciDir) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            std::istringstream words(line);
            PortStatus s;
            std::string speed, devid, sockfd;
            int number = -1;
            if (words >> s.hub >> number >> s.state >> speed >> devid >> sockfd >> s.busid && number == port)
                return s;
        }
        return std::nullopt;
    }

    // The first free USB 2 port from PORT on, into PORT.
    static bool FreeHighSpeedPort(int &port)
    {
        for (std::optional<PortStatus> s; (s = Status(port)) && s->hub == "hs"; ++port) {
            if (s->state == "004")
                return true;
        }
        return false;
    }

    // The USB device's name on the bus ("3-1").
    std::string BusId() const
    {
        const std::optional<PortStatus> s = Status(port);
        return s && s->busid != "0-0" ? s->busid : std::string();
    }

    std::string FindNode() const
    {
        const std::string busid = BusId();
        if (busid.empty())
            return {};
        const std::string mark = "/" + busid + "/" + busid + ":";
        DIR *dir = opendir("/sys/class/hidraw");
        if (!dir)
            return {};
        std::string found;
        while (dirent *entry = readdir(dir)) {
            if (std::strncmp(entry->d_name, "hidraw", 6) != 0)
                continue;
            char real[PATH_MAX];
            const std::string link = std::string("/sys/class/hidraw/") + entry->d_name;
            if (realpath(link.c_str(), real) && std::strstr(real, "/vhci_hcd.0/") && std::strstr(real, mark.c_str()))
                found = std::string("/dev/") + entry->d_name;
        }
        closedir(dir);
        return found;
    }

    bool Announce() const
    {
        const std::string node = FindNode();
        struct stat st;
        if (node.empty() || stat(node.c_str(), &st) != 0)
            return false;
        if (!options.readyPath.empty()) {
            const std::string partial = options.readyPath + ".partial";
            {
                std::ofstream ready(partial);
                ready << node << '\n';
            }
            std::rename(partial.c_str(), options.readyPath.c_str());
        }
        return true;
    }

    // The cable pulled: vhci-hcd sees its link close, fails what is pending
    // and takes the unit off its port.
    void Unplug()
    {
        if (fd < 0)
            return;
        close(fd);
        fd = -1;
        Log("unplugged");
    }

    struct Held {
        std::string what;
        std::chrono::steady_clock::time_point since;
        Pdu pdu;
        std::vector<std::uint8_t> data;
    };

    bool Holding() const
    {
        struct stat st;
        return stat(options.holdPath.c_str(), &st) == 0;
    }

    // The test removed the hold file: what was held is answered now, in the
    // order it came, as a working unit would have answered it.
    bool Release()
    {
        if (options.holdPath.empty() || Holding())
            return true;
        std::vector<std::uint32_t> due;
        for (const auto &[seqnum, request] : held) {
            if (request.what != "interrupt" && (request.what == "read" ? options.read : options.write) == Mode::Hold)
                due.push_back(seqnum);
        }
        for (std::uint32_t seqnum : due) {
            const Held request = held[seqnum];
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - request.since)
                                .count();
            Log("released " + request.what + " after " + std::to_string(ms) + " ms");
            const bool goOn = Control(request.pdu, request.data);
            held.erase(seqnum);
            if (!goOn)
                return false;
        }
        return true;
    }

    Options options;
    std::uint8_t stored[ReportDataSize] = {};
    int fd = -1;
    int port = 0;
    std::map<std::uint32_t, Held> held;
};

void OnUnplugSignal(int) { unplugRequested = 1; }
void OnEndSignal(int) { endRequested = 1; }

} // namespace

int main(int argc, char **argv)
{
    const Options options = ParseOptions(argc, argv);
    struct sigaction action {};
    action.sa_handler = OnUnplugSignal;
    sigaction(SIGUSR1, &action, nullptr);
    action.sa_handler = OnEndSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Unit unit(options);
    if (!unit.Plug())
        return 1;
    unit.Run();
    return 0;
}
