// Starts the utility and its floors in turns and compares them: time from
// process start until the window is idle after its first activation (for the
// utility: after the first scan), and peak resident memory. Prints the medians
// and the utility's ratio to each reference. The probes' output is a pipe, as
// for a program started from a desktop. Run on a display:
//   scripts/headless build/bench/startup_compare [rounds]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct Sample {
    double ReadyMs = 0;
    double PeakRssKb = 0;
};

bool Run(const char *program, const char *argument, Sample &sample)
{
    int out[2];
    if (pipe(out) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);

    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    env.push_back("ZIDOVIZEZ_PROBE_START_NS=" + std::to_string(now.tv_sec * 1000000000LL + now.tv_nsec));
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(program), const_cast<char *>(argument), nullptr};

    pid_t child = 0;
    const int spawned = posix_spawn(&child, program, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return false;
    }
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    long peakKb = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text.c_str(), "ready_ms=%lf peak_rss_kb=%ld", &sample.ReadyMs, &peakKb) != 2)
        return false;
    // The whole life's peak, teardown included.
    sample.PeakRssKb = double(std::max(peakKb, usage.ru_maxrss));
    return true;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    struct Probe {
        const char *Program;
        const char *Argument;
        const char *Name;
    };
    const Probe probes[] = {
        {BARE_PROBE, nullptr, "bare frame (toolkit floor)"},
        {BARE_PROBE, "label", "frame with one label"},
        {BARE_PROBE, "controls", "plain frame, the same sixteen controls"},
        {UTILITY_PROBE, nullptr, "utility, first scan done"},
    };
    constexpr int count = sizeof probes / sizeof probes[0];
    std::vector<double> ready[count], rss[count];
    // One warm-up each, so all find the libraries in the page cache.
    for (int round = -1; round < rounds; ++round) {
        for (int p = 0; p < count; ++p) {
            Sample sample;
            if (!Run(probes[p].Program, probes[p].Argument, sample)) {
                std::fprintf(stderr, "%s did not report (is there a display with a window manager?)\n", probes[p].Name);
                return 1;
            }
            if (round >= 0) {
                ready[p].push_back(sample.ReadyMs);
                rss[p].push_back(sample.PeakRssKb);
            }
        }
    }
    std::printf("%d rounds, medians\n", rounds);
    std::printf("%-56s %12s %16s\n", "", "ready (ms)", "peak RSS (KiB)");
    for (int p = 0; p < count; ++p)
        std::printf("%-56s %12.1f %16.0f\n", probes[p].Name, Median(ready[p]), Median(rss[p]));
    const int utility = count - 1;
    for (int p = 0; p < utility; ++p) {
        const std::string name = std::string("ratio utility / ") + probes[p].Name;
        std::printf("%-56s %12.3f %16.3f\n", name.c_str(), Median(ready[utility]) / Median(ready[p]),
                    Median(rss[utility]) / Median(rss[p]));
    }
    return 0;
}
