// Disk-test, power-off and crontab migrations: two obsolete crontab jobs dropped, the old
// disk self-test schedule file turned into scheduler tasks, and scheduled power-offs
// replaced by the power-off feasibility check.
//
// The old disk self-test schedule file holds one test a line: disks, test type ("quick",
// or another word for an extended test), weekday mask in hexadecimal (1 Sunday ... 64
// Saturday, 7f every day) and hour:minute, separated by tabs:
//   sda<TAB>quick<TAB>7f<TAB>3:30
#include "updater/migration/disk_test_crontab_migration.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "corelib/err.h"
#include "corelib/fd.h"
#include "corelib/file_lock_resource.h"
#include "corelib/file_rewrite.h"
#include "corelib/file_temp.h"
#include "corelib/log.h"
#include "corelib/shell_quote.h"
#include "platform/disk_path.h"
#include "platform/eunit.h"
#include "platform/schedule.h"
#include "sched/include/vexaschedsetter.h"
#include "sched/sched_task.h"
#include "updater/execute.h"

namespace {

constexpr const char *kModule = "updater_lib";

constexpr const char *kSmartTasksPath = "/usr/vexa/etc/smarttasks.info";
constexpr const char *kSmartCtl = "/usr/vexa/bin/smartctl";
constexpr const char *kSmartTest = "/usr/vexa/bin/vexa_smart_test";
constexpr const char *kPoweroff = "/sbin/poweroff";
constexpr const char *kPoweroffCheck = "/usr/vexa/bin/vexa_poweroff_feasible_check";

// How a crontab filter ended.
enum class Filter { kDone, kGrepFailed, kReplaceFailed };

// Replaces the crontab by what `grep` (a grep of /etc/crontab writing to its standard
// output) prints. The output goes into a new file of its own, "/tmp/crontab_tmp.XXXXXX"
// (made exclusively, so no file that was there is written), whose contents then replace
// the crontab through one rewrite that keeps the crontab's owner and mode. A failing or
// killed grep, or one that prints nothing (exit status 1), leaves the crontab as it was.
// Other crontab writers are kept out meanwhile.
Filter FilterCrontab(const char *grep) {
    vlibc::ResourceLock lock;
    if (const int code = lock.Acquire(kCrontabLockName, kCrontabLockWaitSec); code != 0) {
        VLOG_ERR("Failed to lock crontab (0x%x)", code);
        return Filter::kGrepFailed;
    }
    char out_path[] = "/tmp/crontab_tmp.XXXXXX";
    if (vlibc::UniqueFile created(VLIBCFileTempfileOpen(out_path)); !created) {
        VLOG_ERR("Failed to create a temporary file %s. %s", out_path, VLIBCErrFormat().c_str());
        return Filter::kGrepFailed;
    }
    struct RemoveOnExit {
        const char *path;
        ~RemoveOnExit() { (void)::unlink(path); }  // nothing to do when it is gone already
    } remove{out_path};
    const std::string cmd = std::string(grep) + " > " + out_path;
    if (UPDTExecute(cmd.c_str()) != 0) return Filter::kGrepFailed;

    vlibc::UniqueFile in(std::fopen(out_path, "re"));
    vlibc::FileOwner owner;
    vlibc::FileRewrite rw;
    if (!in || vlibc::OwnerForRewrite(kCrontabPath, &owner) != 0 || rw.Begin(kCrontabPath, owner) != 0) {
        VLOG_ERR("Failed to start the rewrite of %s", kCrontabPath);
        return Filter::kReplaceFailed;
    }
    // A failed write is left to the commit, which sees the stream's error.
    if (vlibc::CopyStream(in.get(), rw.out()) == vlibc::kErrRead) {
        VLOG_ERR("Failed to read %s", out_path);
        return Filter::kReplaceFailed;  // the rewrite drops its file
    }
    return rw.Commit() == 0 ? Filter::kDone : Filter::kReplaceFailed;
}

// The name of the test task of `disks`, at most 255 characters: "Test on disk 1" for sda,
// "Test on DX517-1 disk 3" for disk 3 of expansion unit 1, "Test on eSata", else
// "Test on <disks>".
std::string TestName(const char *disks) {
    int kind = kDiskKindNone;
    unsigned unit = 0;
    unsigned number = 0;
    (void)VEXADiskPathParse(disks, &kind, &unit, &number);  // not a disk name: kind 0
    std::string name;
    if (kind == kDiskKindEunit) {
        char unit_name[128];
        if (VEXAEunitNameGet(unit, unit_name, sizeof unit_name) == 0) {
            name = std::string("Test on ") + unit_name + " disk " + std::to_string(number);
        } else {
            VLOG_WARN("No name for expansion unit %u. %s", unit, VLIBCErrFormat().c_str());
        }
    } else if (kind == kDiskKindEsata) {
        name = "Test on eSata";
    } else if (kind == kDiskKindInternal) {
        name = "Test on disk " + std::to_string(number);
    }
    if (name.empty()) name = std::string("Test on ") + disks;
    return name.substr(0, 255);
}

// One line of the schedule file, scanned.
struct SmartTest {
    char disks[4096];
    char type[4096];
    unsigned weekdays;
    int hour;
    int minute;
};

// Scans a line; false for one that does not hold all fields or whose time is no time of
// day (it would make a task the scheduler cannot run).
bool ScanSmartTest(const char *line, SmartTest *test) {
    if (std::sscanf(line, "%4095s\t%4095s\t%x\t%d:%d", test->disks, test->type, &test->weekdays, &test->hour,
                    &test->minute) != 5)
        return false;
    return test->hour >= 0 && test->hour <= 23 && test->minute >= 0 && test->minute <= 59;
}

// `word` as the inside of a JSON string: '"' and '\' escaped, control characters as \u00XX.
//   sd"a -> sd\"a
std::string JsonText(const char *word) {
    std::string out;
    for (const char *p = word; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += *p;
        } else if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else {
            out += *p;
        }
    }
    return out;
}

// Sets every field of the task of one test (the task holds the defaults).
void FillSmartTask(VEXA_SCHED_TASK *task, const SmartTest &test) {
    const bool quick = std::strcmp(test.type, "quick") == 0;
    char week[kVexaSchedWeekSize];
    VEXASchedWeekFromMask(static_cast<int>(test.weekdays & 0x7f), week);
    const std::string name = TestName(test.disks);
    // Cut to the field by its setter. The file's words are JSON strings here, so a quote or
    // backslash in them cannot end the string and add keys of its own.
    const std::string args = std::string("{\"selected_disks\":\"") + JsonText(test.disks) +
                             "\",\"test_range\":\"sel\",\"test_style\":\"" + JsonText(test.type) + "\"}";
    // The scheduler runs the command through the shell: the file's words are quoted unless plain.
    const std::string cmd =
        std::string(kSmartTest) + " --type=" + ShellWord(test.type) + " --disk=sel " + ShellWord(test.disks);
    // The setters refuse only absent arguments, which these never are.
    if (test.weekdays == 0x7f) {
        (void)VEXASchedTaskSetTypeDaily(task);
    } else {
        (void)VEXASchedTaskSetTypeWeekly(task);
    }
    (void)VEXASchedTaskSetName(task, name.c_str());
    (void)VEXASchedTaskSetState(task, VEXA_SCHED_STATE_ENABLED);
    (void)VEXASchedTaskSetOwner(task, 0);
    (void)VEXASchedTaskSetWeek(task, week);
    (void)VEXASchedTaskSetRunHour(task, static_cast<unsigned>(test.hour));
    (void)VEXASchedTaskSetLastWorkHour(task, static_cast<unsigned>(test.hour));
    (void)VEXASchedTaskSetRunMin(task, static_cast<unsigned>(test.minute));
    (void)VEXASchedTaskSetRepeatHour(task, 0);
    (void)VEXASchedTaskSetSimpleEditForm(task, 0);
    (void)VEXASchedTaskSetCanEditName(task, 1);
    (void)VEXASchedTaskSetCanEditOwner(task, 0);
    (void)VEXASchedTaskSetCanRunAppSameTime(task, 1);
    (void)VEXASchedTaskSetCanRunFromUi(task, 1);
    (void)VEXASchedTaskSetListable(task, 1);
    (void)VEXASchedTaskSetApp(task, "VEXA.WUI.TaskScheduler.SMART");
    (void)VEXASchedTaskSetAppName(task, "#smart:smart_toolbar_smart_test#");
    (void)VEXASchedTaskSetAppArgs(task, args.c_str());
    (void)VEXASchedTaskSetAction(
        task, quick ? "\"#smart:smart_desc_quick_sel#\"" : "\"#smart:smart_desc_extend_sel#\"");
    (void)VEXASchedTaskSetCmd(task, cmd.c_str());
}

// Removes every crontab line matching `text`: the crontab is read once and the lines go
// with one rewrite. A line that cannot be read ends the work after the lines before it
// (it would be found again). 0, or -1 (logged).
int RemoveEveryLine(const char *text) {
    std::vector<VEXASCHEDULE> found;
    const bool all_read = VEXAScheduleGetAll(text, &found) == 0;
    if (VEXAScheduleRemoveFirstNoHup(text, found.size()) != 0) {
        VLOG_ERR("Failed to remove %s task from crontab. %s", text, VLIBCErrFormat().c_str());
        return -1;
    }
    if (!all_read) {
        VLOG_ERR("Failed to get %s task from crontab. %s", text, VLIBCErrFormat().c_str());
        return -1;
    }
    return 0;
}

// Makes a task of every test of the open schedule file, then drops the old test jobs from
// the crontab. 0, or -1 at the first task that cannot be made (the crontab keeps its jobs).
int SmartTasksToScheduler(FILE *file) {
    const vexa_sched::TaskPtr task(VEXASchedTaskAlloc());
    if (!task) {
        VLOG_ERR("Failed to new task. %s", VLIBCErrFormat().c_str());
        return -1;
    }
    char line[4096];
    for (;;) {
        if (VEXASchedTaskLoad(-1, task.get()) != 0) {
            VLOG_ERR("Load default task failed. %s", VLIBCErrFormat().c_str());
            return -1;
        }
        if (std::fgets(line, sizeof line, file) == nullptr) break;
        SmartTest test{};
        if (!ScanSmartTest(line, &test)) {
            line[std::strcspn(line, "\n")] = '\0';
            VLOG_ERR("Skipped a line of %s that is no test schedule: [%s]", kSmartTasksPath, line);
            continue;
        }
        FillSmartTask(task.get(), test);
        if (VEXASchedTaskSave(task.get()) != 0) {
            VLOG_ERR("Save task failed. %s", VLIBCErrFormat().c_str());
            return -1;
        }
    }
    return RemoveEveryLine(kSmartCtl);
}

}  // namespace

int UpdateCrondConf() {
    if (FilterCrontab("grep -v 'vacuumdb' /etc/crontab") != Filter::kDone)
        VLOG_ERR("Failed to remove vacuumdb from crontab.");
    switch (FilterCrontab("grep -v '/bin/rm -f /var/log/\\*.html' /etc/crontab")) {
        case Filter::kDone:
            break;
        case Filter::kGrepFailed:
            VLOG_ERR("Failed to remove \"rm -f /var/log/\\*.html\" from crontab.");
            break;
        case Filter::kReplaceFailed:
            VLOG_ERR("Failed to remove \"rm -f /var/log/*.html\" from crontab.");
            break;
    }
    VLOG_ERR("%s", "UpdateCrondConf");
    return 0;
}

int MigrateSmartTasks() {
    int result = 0;
    if (const vlibc::UniqueFile file(std::fopen(kSmartTasksPath, "re")); file)
        result = SmartTasksToScheduler(file.get());
    // The file goes in every case: its tests are tasks now, or could not all be made and
    // are then still run by the crontab's jobs. A deletion that fails only leaves it for
    // the next run.
    if (::unlink(kSmartTasksPath) != 0 && errno != ENOENT)
        VLOG_WARN("Failed to delete %s: %s", kSmartTasksPath, std::strerror(errno));
    if (result == -1) VLOG_ERR("Failed to move smarttasks.info to task scheduler");
    return result;
}

int UpdatePoweroffTask() {
    // Every power-off line becomes a feasibility check at the same time: the checks are
    // appended before the power-offs go, so that a failure of either step never leaves a
    // time without a job. The crontab is read once, the checks added with one write and the
    // power-offs removed with one rewrite. A line that cannot be read or made a check ends
    // the work after the lines before it (it would be found again).
    std::vector<VEXASCHEDULE> found;
    const bool all_read = VEXAScheduleGetAll(kPoweroff, &found) == 0;
    size_t ready = 0;  // the lines before the first one that cannot be a check
    for (VEXASCHEDULE &sched : found) {
        std::snprintf(sched.command, sizeof sched.command, "%s", kPoweroffCheck);
        char line[1024];
        if (!vexa::ScheduleIsValid(sched) || !vexa::ScheduleFormatLine(sched, line, sizeof line)) break;
        ++ready;
    }
    if (ready > 0) {
        if (VEXAScheduleAppendNoHup(found.data(), ready) != 0) {
            VLOG_ERR("Failed to add poweroff feasibility check task. %s", VLIBCErrFormat().c_str());
            return -1;
        }
        if (VEXAScheduleRemoveFirstNoHup(kPoweroff, ready) != 0) {
            VLOG_ERR("Failed to remove poweroff task. %s", VLIBCErrFormat().c_str());
            return -1;
        }
    }
    if (ready < found.size()) {
        // Refused, with its own line, as it would be on its own.
        if (VEXAScheduleSetNoHup(&found[ready], 1) != 0) {
            VLOG_ERR("Failed to add poweroff feasibility check task. %s", VLIBCErrFormat().c_str());
            return -1;
        }
    }
    if (!all_read) {
        VLOG_ERR("Failed to get poweroff task");
        return -1;
    }
    return 0;
}
