// Whole-process cost of the updater's boot-stage runs against the cheapest program start
// there is, inside one virtual appliance:
//
//   /tmp/upd@te/updater -c STAGE -p /etc.defaults/VERSION
//   /bin/sh -c true
//
// Stages timed (each against the shell, with the target ratio of the medians):
//   before_scemd_start    no action runs for the installed build: the program's own
//                         start-up, its first progress record and log lines, and the
//                         dispatch (target 1.3)
//   before_network_start  the run an appliance makes on every boot before its network
//                         starts, with the installed system's network, file-sharing and
//                         name-service settings and nothing left to change (target 1.5)
//
// The appliance holds the installed system of the appliance tests and the real updater
// program. Each stage is run once first, so that whatever the migrations still had to
// change (the first boot of the new release) is done; then the two commands are started
// alternately, many times, from inside the appliance (posix_spawn, wait4), each timed from
// the spawn to the end of its wait with the monotonic clock. Afterwards the run checks that
// the timed runs changed no file of the settings folders (contents, inode, modification
// time).
//
// Usage (as root; after a build, from the top of the repository):
//   build/release/bench/boot_stage_timing [--pairs N] [--updater FILE] [STAGE...]
//     --pairs N       pairs of runs per stage (default 400)
//     --updater FILE  the updater program to time (default: the one of this build)
//     STAGE           before_scemd_start and/or before_network_start (default: both)
// Prints, per stage and command, the median, mean, 10th and 90th percentile of the wall
// time and the median processor time (user + system), the ratios of the medians and
// whether the target is met; the load average before and after. Exits 0 when every run
// succeeded and the settings stayed untouched (a missed target is reported, not an error).
//
// The appliance's files live on tmpfs, where a sync costs next to nothing; on the
// appliance's own disk a settings rewrite also pays its syncs (see config_file_bench), so
// a run that rewrote nothing here is cheaper there by more than this shows.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/updater_appliance.h"

namespace {

constexpr int kPairsPerBatch = 25;  // the system log capture is drained between batches
constexpr int kWarmUpPairs = 10;    // page cache, the system log's path

struct Stage {
    const char *name;
    double target;  // the ratio of the medians to stay within
};
constexpr Stage kStages[] = {
    {"before_scemd_start", 1.3},
    {"before_network_start", 1.5},
};

double NowUs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

struct Sample {
    double wall_us = -1;  // -1: the program did not exit with status 0
    double cpu_us = 0;
};

// Starts argv with a bare environment, waits; its wall and processor time.
Sample TimeOne(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    char path_env[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char *envp[] = {path_env, nullptr};
    Sample s;
    const double start = NowUs();
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp) != 0) return s;
    int status = 0;
    rusage usage{};
    pid_t got;
    while ((got = ::wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
    }
    const double took = NowUs() - start;
    if (got != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return s;
    s.wall_us = took;
    s.cpu_us = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    return s;
}

struct Stats {
    double median, mean, p10, p90;
};

Stats Summarize(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    auto at = [&v](double q) { return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))]; };
    return {median, sum / static_cast<double>(n), at(0.1), at(0.9)};
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Every file under the settings folders: path, inode, modification time and text.
std::string Snapshot(appliance::Appliance &app) {
    const appliance::RunResult r = app.Run(
        {"/usr/bin/find", "/etc", "/etc.defaults", "/usr/vexa", "-type", "f", "-printf", "%p %i %T@\n"});
    std::string all = r.out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::string text;
        (void)app.ReadFile(line.substr(0, line.find(' ')), &text);
        all += text;
    }
    return all;
}

// Runs `pairs` alternating pairs of (updater, shell) inside the appliance, in batches.
// False when a run failed.
bool TimePairs(appliance::Appliance &app, const std::vector<std::string> &updater,
               const std::vector<std::string> &shell, int pairs, std::vector<Sample> *up,
               std::vector<Sample> *sh) {
    appliance::RunOptions options;
    options.board_shim = false;  // a real appliance has no emulation: time the program alone
    for (int done = 0; done < pairs; done += kPairsPerBatch) {
        const int batch = std::min(kPairsPerBatch, pairs - done);
        const appliance::RunResult r = app.RunFunction(
            [&] {
                for (int i = 0; i < batch; ++i) {
                    // Alternate which goes first, so that neither always follows the other.
                    const bool updater_first = (done + i) % 2 == 0;
                    const Sample a = TimeOne(updater_first ? updater : shell);
                    const Sample b = TimeOne(updater_first ? shell : updater);
                    const Sample &u = updater_first ? a : b;
                    const Sample &s = updater_first ? b : a;
                    std::printf("%.3f %.3f %.3f %.3f\n", u.wall_us, u.cpu_us, s.wall_us, s.cpu_us);
                }
                return 0;
            },
            options);
        app.PumpCaptures(10);
        app.ClearCaptures();
        if (!r.ok()) {
            std::fprintf(stderr, "boot_stage_timing: a batch failed: %s\n", r.Describe().c_str());
            return false;
        }
        std::istringstream in(r.out);
        Sample u, s;
        while (in >> u.wall_us >> u.cpu_us >> s.wall_us >> s.cpu_us) {
            if (u.wall_us < 0 || s.wall_us < 0) {
                std::fprintf(stderr, "boot_stage_timing: a timed run did not exit with 0\n");
                return false;
            }
            up->push_back(u);
            sh->push_back(s);
        }
    }
    return true;
}

void PrintLine(const char *what, const std::vector<Sample> &samples) {
    std::vector<double> wall, cpu;
    for (const Sample &s : samples) {
        wall.push_back(s.wall_us);
        cpu.push_back(s.cpu_us);
    }
    const Stats w = Summarize(wall);
    std::printf("  %-57s wall median %7.0f us  mean %7.0f  p10 %7.0f  p90 %7.0f;  cpu median %6.0f us\n",
                what, w.median, w.mean, w.p10, w.p90, Summarize(cpu).median);
}

double MedianWall(const std::vector<Sample> &samples) {
    std::vector<double> wall;
    for (const Sample &s : samples) wall.push_back(s.wall_us);
    return Summarize(wall).median;
}

double MedianCpu(const std::vector<Sample> &samples) {
    std::vector<double> cpu;
    for (const Sample &s : samples) cpu.push_back(s.cpu_us);
    return Summarize(cpu).median;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: boot_stage_timing [--pairs N (>= 10)] [--updater FILE] [STAGE...]\n"
                 "stages: before_scemd_start before_network_start\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    int pairs = 400;
    std::string updater_file = UPDATER_PROGRAM_PATH;
    std::vector<Stage> stages;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--pairs" && i + 1 < argc) {
            pairs = std::atoi(argv[++i]);
        } else if (arg == "--updater" && i + 1 < argc) {
            updater_file = argv[++i];
        } else {
            const Stage *found = nullptr;
            for (const Stage &s : kStages)
                if (arg == s.name) found = &s;
            if (!found) return Usage();
            stages.push_back(*found);
        }
    }
    if (pairs < 10) return Usage();
    if (stages.empty()) stages.assign(std::begin(kStages), std::end(kStages));

    const std::string why = appliance::MissingPrivilege();
    if (!why.empty()) {
        std::fprintf(stderr, "boot_stage_timing: %s\n", why.c_str());
        return 1;
    }
    std::string error;
    std::unique_ptr<appliance::Appliance> app =
        appliance::Appliance::Create(updater_e2e::ApplianceDescription(), &error);
    if (!app) {
        std::fprintf(stderr, "boot_stage_timing: %s\n", error.c_str());
        return 1;
    }
    vexa_patch::PatchSpec patch = updater_e2e::PatchSpec();
    patch.updaterFrom = updater_file;
    if (!vexa_patch::BuildPatch(patch, app->HostPath(updater_e2e::kPatchDir), &error)) {
        std::fprintf(stderr, "boot_stage_timing: %s\n", error.c_str());
        return 1;
    }
    const std::vector<std::string> shell = {"/bin/sh", "-c", "true"};
    appliance::RunOptions no_shim;
    no_shim.board_shim = false;
    std::printf("updater %s, %d pairs per stage; load average %s\n", updater_file.c_str(), pairs,
                LoadAverage().c_str());
    bool all_ok = true;
    for (const Stage &stage : stages) {
        const std::vector<std::string> updater = {std::string(updater_e2e::kPatchDir) + "/updater", "-c",
                                                  stage.name, "-p", "/etc.defaults/VERSION"};
        // The first boot of the new release: whatever is left to change changes here.
        const appliance::RunResult first = app->Run(updater, no_shim);
        app->PumpCaptures(50);
        app->ClearCaptures();
        if (!first.ok()) {
            std::fprintf(stderr, "boot_stage_timing: the first %s run failed: %s\n", stage.name,
                         first.Describe().c_str());
            return 1;
        }
        const std::string settled = Snapshot(*app);
        std::vector<Sample> up, sh;
        if (!TimePairs(*app, updater, shell, kWarmUpPairs, &up, &sh)) return 1;
        up.clear();
        sh.clear();
        if (!TimePairs(*app, updater, shell, pairs, &up, &sh)) return 1;

        const std::string command = "updater -c " + std::string(stage.name) + " -p /etc.defaults/VERSION";
        std::printf("%s:\n", stage.name);
        PrintLine(command.c_str(), up);
        PrintLine("/bin/sh -c true", sh);
        const double ratio = MedianWall(up) / MedianWall(sh);
        std::printf("  ratio of the medians: wall %.2f (target at most %.1f: %s), cpu %.2f\n", ratio,
                    stage.target, ratio <= stage.target ? "met" : "MISSED", MedianCpu(up) / MedianCpu(sh));
        if (Snapshot(*app) != settled) {
            std::fprintf(stderr, "boot_stage_timing: the timed %s runs changed settings files\n", stage.name);
            all_ok = false;
        } else {
            std::printf("  settings files untouched by the timed runs\n");
        }
    }
    std::printf("load average after: %s\n", LoadAverage().c_str());
    return all_ok ? 0 : 1;
}
