// power-cut: the power-cut sweep of a complete update (power_cut.h).
//
//   power-cut [--points N] [--between N] [--seed N] [--no-next-run] [--keep] [WORK_DIR]
//
// Needs root. Without WORK_DIR a folder is made under /var/tmp and removed at the end
// (unless --keep). The report goes to standard output, one line per point to standard
// error as the sweep goes. Exit status: 0 when the sweep ran, 1 when it could not, 2 for a
// usage error.
#include <getopt.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/appliance/privilege.h"
#include "tools/powercut/power_cut.h"

namespace {

// Takes a whole decimal argument or nothing: *out is written only on success, so a rejected option
// leaves the caller's default in place.
bool Number(const char *text, size_t *out) {
    char *end = nullptr;
    // strtoull reports overflow only through errno and does not clear it on success, so a stale
    // value would make a good number look bad.
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // Each test catches a different input: errno a number too large, end == text an empty or
    // non-numeric one such as "abc", *end trailing text such as the "x" of "12x".
    if (errno != 0 || end == text || *end != '\0') return false;
    *out = static_cast<size_t>(v);
    return true;
}

// Returns the exit status for a usage error, so that callers can write "return Usage()".
int Usage() {
    std::fprintf(
        stderr,
        "usage: power-cut [--points N] [--between N] [--seed N] [--no-next-run] [--keep] [WORK_DIR]\n"
        "  --points N    flush points to visit, spread over the run (default: every one)\n"
        "  --between N   random points between flushes, with random subsets of the\n"
        "                unflushed writes (default 20)\n"
        "  --seed N      seed of those points (default 1)\n"
        "  --no-next-run judge the disks only; do not run the update again\n"
        "  --keep        keep the work folder\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    powercut::SweepOptions o;
    o.updater = POWERCUT_UPDATER_PATH;
    o.recorder = POWERCUT_RECORDER_PATH;
    // The usage text states this default too; change both together.
    o.between_points = 20;
    bool keep = false;
    // Starts at 1 and stays far below '?', which getopt_long returns for an unknown option or a
    // missing value.
    enum { kPoints = 1, kBetween, kSeed, kNoNext, kKeep, kHelp };
    static const option kLong[] = {{"points", required_argument, nullptr, kPoints},
                                   {"between", required_argument, nullptr, kBetween},
                                   {"seed", required_argument, nullptr, kSeed},
                                   {"no-next-run", no_argument, nullptr, kNoNext},
                                   {"keep", no_argument, nullptr, kKeep},
                                   {"help", no_argument, nullptr, kHelp},
                                   {nullptr, 0, nullptr, 0}};
    int opt;
    size_t seed = 1;
    while ((opt = getopt_long(argc, argv, "", kLong, nullptr)) != -1) {
        switch (opt) {
            case kPoints:
                if (!Number(optarg, &o.flush_points)) return Usage();
                break;
            case kBetween:
                if (!Number(optarg, &o.between_points)) return Usage();
                break;
            case kSeed:
                if (!Number(optarg, &seed)) return Usage();
                o.seed = static_cast<unsigned>(seed);
                break;
            case kNoNext:
                o.next_run = false;
                break;
            case kKeep:
                keep = true;
                break;
            // Help that was asked for is not an error, so Usage's 2 is dropped.
            case kHelp:
                Usage();
                return 0;
            default:
                return Usage();
        }
    }
    if (argc - optind > 1) return Usage();
    // Checked after the options, so --help and usage errors work without root, and before mkdtemp,
    // so a refusal leaves no folder behind.
    const std::string missing = appliance::MissingPrivilege();
    if (!missing.empty()) {
        std::fprintf(stderr, "power-cut: %s\n", missing.c_str());
        return 1;
    }
    // Marks a folder created here; one named on the command line is never removed.
    bool made = false;
    if (optind < argc) {
        o.work_dir = argv[optind];
    } else {
        // A writable array, because mkdtemp replaces the X's in place.
        char tmpl[] = "/var/tmp/power-cut-XXXXXX";
        if (!mkdtemp(tmpl)) {
            std::fprintf(stderr, "power-cut: mkdtemp: %s\n", std::strerror(errno));
            return 1;
        }
        o.work_dir = tmpl;
        made = true;
    }
    // Progress goes to standard error so that standard output holds the report alone.
    o.progress = [](const std::string &line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    powercut::SweepReport report;
    std::string error;
    const bool ok = powercut::RunSweep(o, &report, &error);
    if (ok) std::fputs(powercut::FormatReport(report).c_str(), stdout);
    // Runs before the failure return below, so a failed sweep also removes its temporary folder
    // unless --keep was given.
    if (made && !keep) {
        const std::string rm = "rm -rf -- '" + o.work_dir + "'";  // a name mkdtemp made: no quote in it
        (void)std::system(rm.c_str());
    } else {
        // Reached with --keep or a given WORK_DIR: the folder stays, so its path is printed.
        std::fprintf(stderr, "power-cut: work folder %s\n", o.work_dir.c_str());
    }
    if (!ok) {
        std::fprintf(stderr, "power-cut: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
