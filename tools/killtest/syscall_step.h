// syscall-kill's stepping: for one target, the kill writer runs once under strace to list
// the system calls of its write, then once per call with strace's fault injection
// killing it (SIGKILL) right as that call is entered. After each kill the files the write
// changes are judged (old, new or partial), the names left beside them are listed, and
// the write is done once more from what the kill left, as a later run would.
//
// A call is the Nth of its name in the writer's process, so each kill uses
//   strace -e inject=NAME:signal=KILL:when=N
// and the trace of that run confirms that the killed call is the one meant. Everything
// runs inside one virtual appliance (tools/appliance) made for the target.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/appliance/appliance.h"
#include "tools/killtest/kill_check.h"

namespace killtest {

// The targets, in the order they are stepped by default: "flat-set", "task-create",
// "progress" ... (see syscall_step.cpp for what each one writes).
std::vector<std::string> TargetNames();

// One kill.
struct Point {
    std::string call;                 // the killed call as traced: "rename(\"/etc/crontab.Ab3xZ9\", ..."
    std::vector<Left> files;          // each changed file, in the target's order
    std::vector<std::string> strays;  // appliance paths of names left beside them
    bool next_write_ok = true;        // the write done again gave the complete new files
    bool strays_kept = false;         // ... and left the strays where they were
};

struct StepReport {
    std::string target;
    std::vector<std::string> files;  // appliance paths of the changed files
    int calls = 0;                   // system calls of one complete write
    bool write_again = true;         // whether each kill was followed by the write done again
    std::vector<Point> points;
    // What went wrong, one line each: partial files, a kill that did not come, a stray of
    // an unknown kind, a write done again that did not give the new files.
    std::vector<std::string> faults;

    // "old,new,old" -> kills that left that combination of files.
    std::map<std::string, int> Outcomes() const;
    int KillsWithStrays() const;
};

// The appliance every target runs in, with the kill writer built at `writer` installed.
appliance::Description StepDescription(const std::string &writer);

// Steps `target` in `app` (made from StepDescription). False with `*error` when the
// stepping itself could not run (unknown target, the writer failed without a kill, strace
// missing); faults of the writer are reported in `report->faults`.
bool StepTarget(appliance::Appliance &app, const std::string &target, StepReport *report, std::string *error);

// The report as the lines syscall-kill prints: a summary line, then each fault, then with
// `each_point` one line per kill.
std::string FormatReport(const StepReport &report, bool each_point);

}  // namespace killtest
