#include "corelib/err.h"
#include "corelib/log.h"
#include "platform/schedule.h"
#include "platform/schedule_line.h"

namespace {
static constexpr const char *kModule = "schedule_set";
static constexpr const char *kOp = "VEXAScheduleSet";
}  // namespace

int VEXAScheduleSet(const VEXASCHEDULE *sched, int append) {
    if (sched == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        syslog(LOG_ERR, "%s(%d): PVEXASCHEDULE is NULL", kOp, __LINE__);
        return -1;
    }
    if (!vexa::ScheduleIsValid(*sched)) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        syslog(LOG_ERR, "%s(%d): time or command error %d,%d,%d,%d,%s", kOp, __LINE__, sched->first_hour,
               sched->minute, sched->interval, sched->last_hour, sched->command);
        return -1;
    }
    if (VEXAScheduleSetNoHup(sched, append) != 0) return -1;
    if (VEXACrondHup() != 0) syslog(LOG_ERR, "%s (%d) Failed to hup crond", kOp, __LINE__);
    return 0;
}
