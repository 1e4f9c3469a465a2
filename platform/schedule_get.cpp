#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corelib/err.h"
#include "corelib/file_line.h"
#include "corelib/log.h"
#include "platform/schedule.h"

namespace {
static constexpr const char *kModule = "schedule_get";
static constexpr const char *kOp = "VEXAScheduleGet";

// "1,3,5" -> 2 | 8 | 32; "*" -> 127. Day 7 (Sunday again in some crons) is skipped;
// other values out of range are logged and skipped.
int WeekdayMask(const char *field) {
    if (std::strcmp(field, "*") == 0) return 127;
    int mask = 0;
    const char *piece = field;
    while (true) {
        const int day = std::atoi(piece);
        if (day >= 0 && day <= 6)
            mask |= 1 << day;
        else if (day != 7)
            syslog(LOG_ERR, "%s(%d): wday field exceeded. : %d", kOp, __LINE__, day);
        const char *comma = std::strchr(piece, ',');
        if (comma == nullptr) break;
        piece = comma + 1;
    }
    return mask;
}
}  // namespace

int VEXAScheduleGet(const char *text, VEXASCHEDULE *sched) {
    return VEXAScheduleGetIn(kCrontabPath, text, sched);
}

int VEXAScheduleGetIn(const char *crontab, const char *text, VEXASCHEDULE *sched) {
    if (crontab == nullptr || text == nullptr || sched == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrBadParam);
        return -1;
    }
    char line[1024];
    const int got = VLIBCFileGetLine(crontab, text, line, sizeof line, 0);
    if (got < 0) {
        syslog(LOG_ERR, "%s(%d): fail to get schedule line from /etc/crontab", kOp, __LINE__);
        return -1;
    }
    if (got == 0) {
        VLIBC_SET_ERR(vlibc::kErrNotFound);
        return 0;
    }
    int minute = 0;
    char hours[20] = "";
    char days[20] = "";
    char command[sizeof sched->command] = "";
    // A partial scan leaves the later fields empty, which the checks below refuse.
    (void)std::sscanf(line, "%d\t%19s\t*\t*\t%19s\troot\t%1023s", &minute, hours, days, command);
    if (days[0] == '\0' || hours[0] == '\0') {
        syslog(LOG_ERR, "%s(%d): wday or hours field from /etc/crontab is empty ", kOp, __LINE__);
        return -1;
    }
    const int weekdays = WeekdayMask(days);
    int first = 0, last = 0, interval = 0;
    if (std::strchr(hours, '-') != nullptr && std::strchr(hours, '/') != nullptr) {
        (void)std::sscanf(hours, "%d-%d/%d", &first, &last, &interval);  // missing numbers stay 0
    } else {
        if (std::strlen(hours) > 2) {
            syslog(LOG_ERR, "%s(%d): hour field format error. : %s", kOp, __LINE__, hours);
            return -1;
        }
        first = last = std::atoi(hours);
    }
    if (static_cast<unsigned>(first) > 23 || static_cast<unsigned>(last) > 23 ||
        static_cast<unsigned>(interval) > 23) {
        syslog(LOG_ERR, "%s(%d): hour field exceeded. : ", kOp, __LINE__);
        return -1;
    }
    sched->weekdays = weekdays;
    sched->first_hour = first;
    sched->last_hour = last;
    sched->interval = interval;
    sched->minute = minute;
    sched->runs_per_day = interval == 0 ? 1 : (last - first) / interval + 1;
    std::snprintf(sched->command, sizeof sched->command, "%s", command);
    return 1;
}
