// Rows a station can record per second on a disk: each row appended as the
// station appends one (its own transaction, on disk before Append returns).
//   record_rate FILE [SECONDS]
// FILE must not exist yet; it is left behind for a look.
#include "record.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace zidovizez::station;

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: record_rate FILE [SECONDS]\n");
        return 2;
    }
    if (std::filesystem::exists(argv[1])) {
        std::fprintf(stderr, "record_rate: %s exists already\n", argv[1]);
        return 2;
    }
    const double seconds = argc == 3 ? std::atof(argv[2]) : 5;
    OpenProblem problem;
    std::string why;
    auto record = Record::OpenForWriting(argv[1], problem, why);
    if (!record) {
        std::fprintf(stderr, "record_rate: %s\n", why.c_str());
        return 1;
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    long rows = 0;
    std::chrono::duration<double> elapsed{};
    do {
        UnitRow row;
        row.Station = "line-1";
        row.Path = "/dev/hidraw" + std::to_string(rows % 8);
        row.VendorId = 0x1209, row.ProductId = 0x5318, row.Version = 0x0101;
        row.Manufacturer = "Zidovizez", row.Product = "Model 5318", row.Serial = "R5318-" + std::to_string(rows);
        row.PulseWidthMs = 60, row.EncoderRatio = 3;
        row.BytesBefore = ReportBytes{0, 0x32, 2, 0xa5, 0x5a, 0xff, 0, 0x81, 0x7e};
        row.BytesWritten = row.BytesReadBack = ReportBytes{0, 0x3c, 3, 0xa5, 0x5a, 0xff, 0, 0x81, 0x7e};
        row.Verified = true;
        row.Outcome = "ok";
        row.ProgramVersion = "record_rate";
        if (!record->Append(row, why)) {
            std::fprintf(stderr, "record_rate: %s\n", why.c_str());
            return 1;
        }
        ++rows;
        elapsed = Clock::now() - start;
    } while (elapsed.count() < seconds);
    std::printf("%.0f rows per second (%ld rows in %.1f s, each committed on disk before the next)\n",
                rows / elapsed.count(), rows, elapsed.count());
    return 0;
}
