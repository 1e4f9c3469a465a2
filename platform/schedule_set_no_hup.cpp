#include "corelib/err.h"
#include "corelib/file_line.h"
#include "corelib/file_lock_resource.h"
#include "corelib/log.h"
#include "platform/schedule.h"
#include "platform/schedule_line.h"

namespace {
static constexpr const char *kModule = "schedule_set_no_hup";
static constexpr const char *kOp = "VEXAScheduleSetNoHup";
}  // namespace

int VEXAScheduleSetNoHup(const VEXASCHEDULE *sched, int append) {
    if (sched == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    if (!vexa::ScheduleIsValid(*sched)) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        syslog(LOG_ERR, "%s(%d): time or command error %d,%d,%d,%d,%s", kOp, __LINE__, sched->first_hour,
               sched->minute, sched->interval, sched->last_hour, sched->command);
        return -1;
    }
    char line[1024];
    vexa::ScheduleFormatLine(*sched, line, sizeof line);
    if (!append) {
        if (VEXACrontabLineEdit(sched->command, line, 0) != 0) {
            syslog(LOG_ERR, "%s(%d): fail to set the schedule to /etc/crontab", kOp, __LINE__);
            return -1;
        }
        return 0;
    }
    vlibc::ResourceLock lock;
    if (const int code = lock.Acquire(kCrontabLockName, kCrontabLockWaitSec); code != 0) {
        VLIBC_SET_ERR(code);
        syslog(LOG_ERR, "%s (%d) Failed to lock crontab (0x%x)", kOp, __LINE__, code);
        return -1;
    }
    if (VLIBCFileAddLine(kCrontabPath, nullptr, line, kFileLineAfter) < 0) {
        syslog(LOG_ERR, "%s (%d) Failed to add line in crontab (0x%x)", kOp, __LINE__, VLIBCErrGet());
        return -1;
    }
    return 0;
}
