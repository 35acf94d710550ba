// A Model 5318 made by the kernel's uhid driver, for the system tests.
//
// The kernel gives it a real /dev/hidrawN, so the program and its Linux back
// end meet the same driver stack as with the real device. The device speaks
// the configuration report:
//   one feature report, no report IDs, 8 bytes of data; on hidraw it travels
//   as 9 bytes with byte 0 = 0 (report ID 0). GET_REPORT is answered with the
//   stored bytes; SET_REPORT stores bytes 1 to 8 of what it carries.
//
// Each write the host makes is appended to the log as one line,
//   "write 00 37 02 01 00 5a 18 00 00"   (accepted: all bytes as received)
//   "refused 00 37 02 ..."               (answered with an error)
// so a test can check exact bytes; each read answered adds "read" and the
// bytes sent back, and "unplugged" marks the device going away.
//
// When the hidraw node exists, its path is written to the --ready file (made
// whole by a rename, so a reader never sees half of it).
//
// SIGUSR1 unplugs the device at once; SIGTERM/SIGINT unplug it and end.
//
// --collections 2 adds a second top-level collection (an input report), so
// hidapi lists the one node twice, as for a device with two collections.
// --cycles N plugs the device in, waits until a write has arrived and been
// read back, unplugs it, and does it again, N times; each cycle logs
//   "cycle I NODE_MS VERIFIED_MS"
// the milliseconds from plugging in to the node's appearance and to the read
// that followed the write (a watch --set's verification). With
// --observe PID it also logs, after the tenth and the last cycle,
//   "observed CYCLE FDS RSS_KIB"
// of that process (its open descriptors and resident memory). With
// --await-output FILE a cycle also waits, before it unplugs, for the I-th
// verified line in FILE (a watch's --json output, printed once its record has
// the row), and logs its time as well:
//   "cycle I NODE_MS VERIFIED_MS PRINTED_MS"
#include <linux/uhid.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr std::size_t ReportDataSize = 8;
constexpr std::uint16_t BusUsb = 0x03;

// Vendor page, one application collection with one 8-byte feature report.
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

// A second application collection with a one-byte input report.
const std::uint8_t SecondCollection[] = {
    0x09, 0x03,       // Usage (3)
    0xA1, 0x01,       // Collection (Application)
    0x09, 0x04,       //   Usage (4)
    0x75, 0x08,       //   Report Size (8)
    0x95, 0x01,       //   Report Count (1)
    0x81, 0x02,       //   Input (Data, Variable, Absolute)
    0xC0,             // End Collection
};

struct Options {
    unsigned vendor = 0x1209;
    unsigned product = 0x5318;
    unsigned version = 0x0101;
    std::string name = "Model 5318";
    std::string serial = "Z5318-000142";
    std::uint8_t stored[ReportDataSize] = {50, 2, 0x01, 0x00, 0x5A, 0x18, 0x00, 0x00};
    std::string logPath;
    std::string readyPath;
    bool refuseRead = false;
    std::optional<std::size_t> readLength; // answer reads with this many bytes
    bool refuseWrite = false;
    std::optional<int> unplugAfterMs;
    bool unplugAfterWrite = false;
    int collections = 1;
    int cycles = 0;
    int observe = 0;
    std::string awaitOutput;
};

volatile sig_atomic_t unplugRequested = 0;
volatile sig_atomic_t endRequested = 0;

void Usage()
{
    std::fprintf(stderr,
                 "usage: virtual_5318 [--vendor HEX] [--product HEX] [--version HEX] [--name TEXT]\n"
                 "       [--serial TEXT] [--report B1,B2,...,B8 (hex)] [--log FILE] [--ready FILE]\n"
                 "       [--refuse-read] [--short-read BYTES] [--refuse-write]\n"
                 "       [--unplug-after-ms MS] [--unplug-after-write] [--collections 1|2]\n"
                 "       [--cycles N [--observe PID]]\n");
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
        else if (arg == "--name") options.name = value();
        else if (arg == "--serial") options.serial = value();
        else if (arg == "--log") options.logPath = value();
        else if (arg == "--ready") options.readyPath = value();
        else if (arg == "--refuse-read") options.refuseRead = true;
        else if (arg == "--short-read") options.readLength = std::strtoul(value(), nullptr, 10);
        else if (arg == "--refuse-write") options.refuseWrite = true;
        else if (arg == "--unplug-after-ms") options.unplugAfterMs = std::atoi(value());
        else if (arg == "--unplug-after-write") options.unplugAfterWrite = true;
        else if (arg == "--collections") options.collections = std::atoi(value());
        else if (arg == "--cycles") options.cycles = std::atoi(value());
        else if (arg == "--observe") options.observe = std::atoi(value());
        else if (arg == "--await-output") options.awaitOutput = value();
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
    return options;
}

class Device {
public:
    explicit Device(const Options &options) : options(options)
    {
        std::memcpy(stored, options.stored, ReportDataSize);
    }

    bool Create()
    {
        fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            std::perror("virtual_5318: /dev/uhid");
            return false;
        }
        uhid_event event{};
        event.type = UHID_CREATE2;
        auto &create = event.u.create2;
        std::snprintf(reinterpret_cast<char *>(create.name), sizeof create.name, "%s", options.name.c_str());
        std::snprintf(reinterpret_cast<char *>(create.phys), sizeof create.phys, "virtual_5318");
        std::snprintf(reinterpret_cast<char *>(create.uniq), sizeof create.uniq, "%s", options.serial.c_str());
        create.rd_size = sizeof ReportDescriptor;
        std::memcpy(create.rd_data, ReportDescriptor, sizeof ReportDescriptor);
        if (options.collections == 2) {
            std::memcpy(create.rd_data + sizeof ReportDescriptor, SecondCollection, sizeof SecondCollection);
            create.rd_size += sizeof SecondCollection;
        }
        create.bus = BusUsb;
        create.vendor = options.vendor;
        create.product = options.product;
        create.version = options.version;
        created = std::chrono::steady_clock::now();
        started = false;
        nodeMs = verifiedMs = -1;
        written = false;
        nodeOpen = false;
        return Send(event);
    }

    // Plugs in, waits for a write and the read after it, unplugs; again and
    // again. False if a cycle did not finish within its time.
    bool Cycle()
    {
        for (int cycle = 1; cycle <= options.cycles && !endRequested; ++cycle) {
            if (!Create())
                return false;
            // Until the write is verified and the program has let go of the
            // node: a device gone the moment it answered would fail the very
            // read it answered, which no real device does.
            while ((verifiedMs < 0 || nodeOpen) && !endRequested) {
                if (std::chrono::steady_clock::now() - created > std::chrono::seconds(20)) {
                    std::fprintf(stderr, "virtual_5318: cycle %d: no verified write within 20 s\n", cycle);
                    return false;
                }
                pollfd waiting{fd, POLLIN, 0};
                if (poll(&waiting, 1, 5) > 0 && !Serve())
                    return false;
                if (nodeMs < 0 && started && !FindNode().empty())
                    nodeMs = SinceCreated();
            }
            long printedMs = -1;
            while (!options.awaitOutput.empty() && !endRequested && VerifiedLines() < cycle) {
                if (std::chrono::steady_clock::now() - created > std::chrono::seconds(20)) {
                    std::fprintf(stderr, "virtual_5318: cycle %d: no verified line within 20 s\n", cycle);
                    return false;
                }
                pollfd waiting{fd, POLLIN, 0};
                if (poll(&waiting, 1, 1) > 0 && !Serve())
                    return false;
            }
            if (!options.awaitOutput.empty())
                printedMs = SinceCreated();
            Unplug(false);
            std::ofstream log(options.logPath, std::ios::app);
            log << "cycle " << cycle << ' ' << nodeMs << ' ' << verifiedMs;
            if (printedMs >= 0)
                log << ' ' << printedMs;
            log << '\n';
            if (options.observe && (cycle == 10 || cycle == options.cycles))
                log << "observed " << cycle << ' ' << Observe() << '\n';
        }
        return !endRequested;
    }

    // Lines of --await-output that tell of a verified write, read on from
    // where the last look ended (whole lines only).
    int VerifiedLines()
    {
        std::ifstream in(options.awaitOutput, std::ios::binary);
        in.seekg(outputRead);
        std::string line;
        while (std::getline(in, line) && !in.eof()) {
            outputRead += static_cast<std::streamoff>(line.size() + 1);
            verifiedSeen += line.find("\"verified\":true") != std::string::npos;
        }
        return verifiedSeen;
    }
    std::streamoff outputRead = 0;
    int verifiedSeen = 0;

    // Serves requests until unplugged or told to end.
    void Run()
    {
        const auto created = std::chrono::steady_clock::now();
        bool announced = false;
        while (!endRequested && !unplugRequested) {
            if (options.unplugAfterMs && std::chrono::steady_clock::now() - created >=
                                             std::chrono::milliseconds(*options.unplugAfterMs))
                break;
            pollfd waiting{fd, POLLIN, 0};
            const int ready = poll(&waiting, 1, 50);
            if (ready < 0 && errno != EINTR)
                break;
            if (ready > 0 && !Serve())
                break;
            if (!announced && started)
                announced = Announce();
        }
        Unplug();
    }

private:
    bool Send(const uhid_event &event)
    {
        if (write(fd, &event, sizeof event) != static_cast<ssize_t>(sizeof event)) {
            std::perror("virtual_5318: write to /dev/uhid");
            return false;
        }
        return true;
    }

    bool Serve()
    {
        uhid_event event{};
        const ssize_t got = read(fd, &event, sizeof event);
        if (got < 0)
            return errno == EINTR || errno == EAGAIN;
        switch (event.type) {
        case UHID_START:
            started = true;
            return true;
        case UHID_OPEN:
            nodeOpen = true;
            return true;
        case UHID_CLOSE:
            nodeOpen = false;
            return true;
        case UHID_GET_REPORT:
            return AnswerRead(event.u.get_report);
        case UHID_SET_REPORT:
            return AnswerWrite(event.u.set_report);
        default:
            return true; // open, close, output: nothing to do
        }
    }

    bool AnswerRead(const uhid_get_report_req &request)
    {
        uhid_event reply{};
        reply.type = UHID_GET_REPORT_REPLY;
        reply.u.get_report_reply.id = request.id;
        if (options.refuseRead || request.rtype != UHID_FEATURE_REPORT) {
            reply.u.get_report_reply.err = EIO;
            return Send(reply);
        }
        // The kernel passes on what the reply holds as it stands, byte 0
        // included: it is the report ID and must be 0.
        std::uint8_t report[1 + ReportDataSize] = {0};
        std::memcpy(report + 1, stored, ReportDataSize);
        const std::size_t size = std::min(options.readLength.value_or(sizeof report), sizeof report);
        std::memcpy(reply.u.get_report_reply.data, report, size);
        if (written && verifiedMs < 0)
            verifiedMs = SinceCreated();
        if (!options.cycles)
            Log("read", report, size);
        reply.u.get_report_reply.size = static_cast<std::uint16_t>(size);
        return Send(reply);
    }

    bool AnswerWrite(const uhid_set_report_req &request)
    {
        const bool refused = options.refuseWrite || request.rtype != UHID_FEATURE_REPORT;
        Log(refused ? "refused" : "write", request.data, request.size);
        if (!refused && request.size == 1 + ReportDataSize) {
            std::memcpy(stored, request.data + 1, ReportDataSize);
            written = true;
        }
        uhid_event reply{};
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = request.id;
        reply.u.set_report_reply.err = refused ? EIO : 0;
        if (!Send(reply))
            return false;
        return refused || !options.unplugAfterWrite;
    }

    long SinceCreated() const
    {
        return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - created)
                                     .count());
    }

    // "FDS RSS_KIB" of the observed process. A watch scans the moment a unit
    // is gone, and a scan holds a few descriptors for a moment: what it keeps
    // is the fewest seen over a short while.
    std::string Observe() const
    {
        const std::string proc = "/proc/" + std::to_string(options.observe);
        int fds = -1;
        for (int sample = 0; sample < 20; ++sample) {
            int now = 0;
            if (DIR *dir = opendir((proc + "/fd").c_str())) {
                while (dirent *entry = readdir(dir))
                    now += entry->d_name[0] != '.';
                closedir(dir);
            }
            fds = fds < 0 ? now : std::min(fds, now);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream status(proc + "/status");
        std::string line, rss = "?";
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0)
                rss = std::to_string(std::atol(line.c_str() + 6));
        }
        return std::to_string(fds) + ' ' + rss;
    }

    void Log(const char *what, const std::uint8_t *data, std::size_t size)
    {
        if (options.logPath.empty())
            return;
        std::ofstream log(options.logPath, std::ios::app);
        log << what;
        char hex[4];
        for (std::size_t i = 0; i < size; ++i) {
            std::snprintf(hex, sizeof hex, " %02x", data[i]);
            log << hex;
        }
        log << '\n';
    }

    // The hidraw node the kernel made for this device: the one whose HID
    // parent carries our serial as its uniq and our physical path.
    std::string FindNode() const
    {
        DIR *dir = opendir("/sys/class/hidraw");
        if (!dir)
            return {};
        std::string found;
        while (dirent *entry = readdir(dir)) {
            if (std::strncmp(entry->d_name, "hidraw", 6) != 0)
                continue;
            std::ifstream uevent(std::string("/sys/class/hidraw/") + entry->d_name + "/device/uevent");
            std::string line;
            bool uniq = false, phys = false;
            while (std::getline(uevent, line)) {
                uniq = uniq || line == "HID_UNIQ=" + options.serial;
                phys = phys || line == "HID_PHYS=virtual_5318";
            }
            if (uniq && phys)
                found = std::string("/dev/") + entry->d_name;
        }
        closedir(dir);
        return found;
    }

    bool Announce()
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

    void Unplug(bool logIt = true)
    {
        if (fd < 0)
            return;
        uhid_event event{};
        event.type = UHID_DESTROY;
        Send(event);
        close(fd);
        fd = -1;
        if (logIt && !options.logPath.empty()) {
            std::ofstream log(options.logPath, std::ios::app);
            log << "unplugged\n";
        }
    }

    Options options;
    std::uint8_t stored[ReportDataSize] = {};
    int fd = -1;
    bool started = false;
    std::chrono::steady_clock::time_point created;
    long nodeMs = -1;
    long verifiedMs = -1;
    bool written = false;
    bool nodeOpen = false;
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

    Device device(options);
    if (options.cycles)
        return device.Cycle() ? 0 : 1;
    if (!device.Create())
        return 1;
    device.Run();
    return 0;
}
