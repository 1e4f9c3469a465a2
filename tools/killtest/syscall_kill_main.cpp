// syscall-kill: kills configuration, task store, crontab and progress writes at every
// system call and reports what each kill left (see syscall_step.h).
//
//   syscall-kill [--each] [TARGET...]     (needs real root: it makes virtual appliances)
//
// Without targets every target is stepped. One summary line per target:
//   flat-set: 31 calls, 31 kills; new 3, old 28; kills leaving a stray 1 (left by the next
//   write 1, removed 0); faults 0
// "old"/"new" count the kills that left the changed files (several for the task targets,
// in the order store, persistent copy, crontab) as they were or complete new. --each adds
// one line per kill: the files left and the call killed. Exit status 0 when no kill left a
// fault, 1 when one did, 2 when the stepping could not run.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/appliance/appliance.h"
#include "tools/killtest/syscall_step.h"

int main(int argc, char **argv) {
    bool each = false;
    std::vector<std::string> targets;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--each") == 0)
            each = true;
        else if (argv[i][0] == '-') {
            std::fprintf(stderr, "usage: syscall-kill [--each] [TARGET...]\n");
            return 2;
        } else
            targets.push_back(argv[i]);
    }
    if (targets.empty()) targets = killtest::TargetNames();
    int kills = 0, faults = 0;
    for (const std::string &target : targets) {
        std::string error;
        auto app = appliance::Appliance::Create(killtest::StepDescription(KILL_WRITER_PATH), &error);
        if (!app) {
            std::fprintf(stderr, "syscall-kill: cannot make an appliance: %s\n", error.c_str());
            return 2;
        }
        killtest::StepReport report;
        if (!killtest::StepTarget(*app, target, &report, &error)) {
            std::fprintf(stderr, "syscall-kill: %s: %s\n", target.c_str(), error.c_str());
            return 2;
        }
        std::fputs(killtest::FormatReport(report, each).c_str(), stdout);
        std::fflush(stdout);
        kills += static_cast<int>(report.points.size());
        faults += static_cast<int>(report.faults.size());
    }
    std::printf("all: %zu targets, %d kills, %d faults\n", targets.size(), kills, faults);
    return faults == 0 ? 0 : 1;
}
