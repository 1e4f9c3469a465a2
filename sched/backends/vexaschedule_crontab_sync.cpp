// The scheduler's lines of the system crontab, rewritten from the task store.
#include <cstdio>
#include <cstring>
#include <string>

#include "corelib/file_lock_resource.h"
#include "corelib/file_rewrite.h"
#include "corelib/file_text.h"
#include "platform/schedule.h"
#include "sched/backends/vexaschedule.h"
#include "sched/sched_internal.h"

namespace {

static constexpr const char *kModule = "vexaschedule_crontab_sync";

// The hour field: "8" without repeats, else "8,12,16" up to max(run hour, last work hour).
std::string HourField(const VEXA_SCHED_TASK &t) {
    char buf[16];
    if (t.repeat_hour == 0) {
        std::snprintf(buf, sizeof buf, "%u", t.run_hour);
        return buf;
    }
    // A last work hour before the run hour counts as the run hour, so run hour 20, repeat 4, last
    // work hour 17 gives "20" and not an empty list.
    const unsigned last = t.last_work_hour > t.run_hour ? t.last_work_hour : t.run_hour;
    std::string field;
    // Stored hours are 0-23; the bound keeps a damaged store from building a huge line.
    for (unsigned h = t.run_hour; h <= last && h < 24; h += t.repeat_hour) {
        std::snprintf(buf, sizeof buf, "%s%d", field.empty() ? "" : ",", static_cast<int>(h));
        field += buf;
    }
    // Reached when the run hour is 24 or more: the loop then adds nothing, and the hour is written
    // as stored so that the columns after it don't shift.
    if (field.empty()) {
        std::snprintf(buf, sizeof buf, "%d", static_cast<int>(t.run_hour));
        field = buf;
    }
    return field;
}

// Restores the caller's list of tasks to the heap on every way out.
struct TaskList {
    // Starts null because the list operation appends to whatever the head already holds.
    VEXA_SCHED_TASK *head = nullptr;
    ~TaskList() { VEXASchedTaskListFree(&head); }
};

}  // namespace

// Builds the date fields from "*" defaults that the type overrides, so daily and unknown types
// keep all three stars. A weekly task with id 7, minute 30, run hour 8, no repeat and week
// "0111110" gives 30, 8, *, *, "1,2,3,4,5", root and the runner with id=7. A null argument or a
// size below 1 leaves the buffer untouched.
void VEXASchedCrontabLine(const VEXA_SCHED_TASK *task, char *buf, int size) {
    if (task == nullptr || buf == nullptr || size <= 0) return;
    char day[16] = "*", month[16] = "*";
    std::string wday = "*";
    switch (task->type) {
        // A crontab has no year field, so both types give the same line and the start year plays
        // no part.
        case VEXA_SCHED_TYPE_ONCE:
        case VEXA_SCHED_TYPE_YEARLY:
            std::snprintf(day, sizeof day, "%u", task->start_day);
            std::snprintf(month, sizeof month, "%u", task->start_month);
            break;
        case VEXA_SCHED_TYPE_MONTHLY:
            std::snprintf(day, sizeof day, "%u", task->start_day);
            break;
        case VEXA_SCHED_TYPE_WEEKLY:
            // Only the days that are on; no day on leaves the field empty.
            wday.clear();
            for (int d = 0; d < 7; ++d) {
                // The index is cron's own day number, 0 for Sunday; any mark other than '0' counts
                // as on.
                if (task->week[d] == '0') continue;
                if (!wday.empty()) wday += ',';
                wday += static_cast<char>('0' + d);
            }
            break;
        default:
            break;
    }
    char cmd[256];
    // Holds two columns, user and command, hence the tab inside the text.
    std::snprintf(cmd, sizeof cmd, "root\t%s --run id=%ld", kVexaSchedTaskRunner,
                  static_cast<long>(task->id));
    std::snprintf(buf, static_cast<size_t>(size), "%u\t%s\t%s\t%s\t%s\t%s\n", task->run_min,
                  HourField(*task).c_str(), day, month, wday.c_str(), cmd);
}

int VEXASchedCrontabSync() {
    TaskList tasks;
    if (VEXASchedVexaScheduleList(&tasks.head, nullptr) < 0) {
        VLOG_ERR("get task list failed. %s", SCHED_ERR);
        return -1;
    }
    // Each step stores its error code before calling this, since the log line prints the current
    // error.
    const auto fail = [] {
        VLOG_ERR("sync task list failed. %s", SCHED_ERR);
        return -1;
    };
    if (VEXASchedTaskListSort(&tasks.head, "id", 1) != 0) {
        VLOG_ERR("failed to sort task list. %s", SCHED_ERR);
        return fail();
    }
    // Taken before the crontab is opened and declared before the file objects, so it is destroyed
    // after them and covers the whole read and rewrite.
    vlibc::ResourceLock lock;
    if (const int code = lock.Acquire(kCrontabLockName, kCrontabLockWaitSec); code != 0) {
        VLIBC_SET_ERR(code);
        return fail();
    }
    vlibc::UniqueFile in;
    vlibc::FileRewrite rw;
    if (const int code = vlibc::StartRewrite(kCrontabPath, &in, &rw); code != 0) {
        VLIBC_SET_ERR(code);
        return fail();
    }
    vlibc::LineReader lines(in.get());
    bool ends_with_newline = true;
    while (lines.Next()) {
        const std::string_view line = lines.view();
        ends_with_newline = lines.ends_with_newline();
        // The runner's path anywhere in a line marks it as the scheduler's. Dropping them all here
        // and adding fresh ones below keeps repeated syncs from piling up duplicates.
        if (line.find(kVexaSchedTaskRunner) != std::string_view::npos) continue;
        if (std::fwrite(line.data(), 1, line.size(), rw.out()) != line.size()) {
            VLIBC_SET_ERR(vlibc::kErrWrite);
            return fail();
        }
        // A kept last line without a line feed must not run into the first appended line.
        if (!ends_with_newline && std::fputc('\n', rw.out()) == EOF) {
            VLIBC_SET_ERR(vlibc::kErrWrite);
            return fail();
        }
    }
    // A read error ends the loop just as the end of the file does; without this test a shortened
    // copy would be committed.
    if (lines.error()) {
        VLIBC_SET_ERR(vlibc::kErrRead);
        return fail();
    }
    for (const VEXA_SCHED_TASK *t = tasks.head; t != nullptr; t = t->next) {
        // The old line of a disabled task was dropped above, so skipping the task here is what
        // removes it from the crontab.
        if (t->state != VEXA_SCHED_STATE_ENABLED) continue;
        // Ample: the longest hour field, "0,1,...,23", has 61 characters and the command at most
        // 255, so a whole line stays below 400.
        char line[1024];
        VEXASchedCrontabLine(t, line, sizeof line);
        if (std::fputs(line, rw.out()) == EOF) {
            VLIBC_SET_ERR(vlibc::kErrWrite);
            return fail();
        }
    }
    if (const int code = rw.Commit(); code != 0) {
        VLIBC_SET_ERR(code);
        return fail();
    }
    // The new crontab is already in place, so a failed signal is only logged and the sync still
    // counts as done.
    if (VEXACrondHup() != 0) VLOG_ERR("Failed to hup crond.");
    return 0;
}
