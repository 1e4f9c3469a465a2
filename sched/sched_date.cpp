// The local clock and calendar arithmetic of the trigger computation.
#include <cerrno>
#include <optional>

#include "sched/sched_date.h"
#include "sched/sched_internal.h"

namespace {

static constexpr const char *kModule = "sched_date";

std::optional<time_t> g_fixed_clock;

void FromTm(const struct tm &tm, VEXA_SCHED_DATE *date) {
    date->year = static_cast<unsigned>(tm.tm_year + 1900);
    date->month = static_cast<unsigned>(tm.tm_mon + 1);
    date->day = static_cast<unsigned>(tm.tm_mday);
    date->wday = static_cast<unsigned>(tm.tm_wday);
    date->hour = static_cast<unsigned>(tm.tm_hour);
    date->min = static_cast<unsigned>(tm.tm_min);
}

}  // namespace

void VEXASchedDateSetClock(const time_t *fixed) {
    if (fixed == nullptr)
        g_fixed_clock.reset();
    else
        g_fixed_clock = *fixed;
}

int VEXASchedDateNow(VEXA_SCHED_DATE *date) {
    if (date == nullptr) {
        SCHED_BAD_ARG("((void *)0) != pDate");
        return -1;
    }
    const time_t now = g_fixed_clock ? *g_fixed_clock : ::time(nullptr);
    struct tm tm;
    if (::localtime_r(&now, &tm) == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrChild);
        VLOG_ERR("localtime failed. %m");
        return -1;
    }
    FromTm(tm, date);
    return 0;
}

int VEXASchedDateNormalize(VEXA_SCHED_DATE *date) {
    if (date == nullptr) {
        SCHED_BAD_ARG("((void *)0) != pDate");
        return -1;
    }
    struct tm tm {};
    tm.tm_year = static_cast<int>(date->year) - 1900;
    tm.tm_mon = static_cast<int>(date->month) - 1;
    tm.tm_mday = static_cast<int>(date->day);
    tm.tm_hour = static_cast<int>(date->hour);
    tm.tm_min = static_cast<int>(date->min);
    tm.tm_sec = 0;
    tm.tm_isdst = 0;
    errno = 0;
    const time_t t = ::mktime(&tm);
    struct tm out;
    if ((t == static_cast<time_t>(-1) && errno != 0) || ::localtime_r(&t, &out) == nullptr) {
        VLIBC_SET_ERR(vlibc::kErrChild);
        VLOG_ERR("localtime failed. %m");
        return -1;
    }
    FromTm(out, date);
    return 0;
}

int VEXASchedDateCompare(const VEXA_SCHED_DATE *a, const VEXA_SCHED_DATE *b) {
    if (a == nullptr || b == nullptr) {
        SCHED_BAD_ARG(a == nullptr ? "((void *)0) != pDate1" : "((void *)0) != pDate2");
        return -1;
    }
    if (a->year != b->year) return a->year < b->year ? -1 : 1;
    if (a->month != b->month) return a->month < b->month ? -1 : 1;
    if (a->day != b->day) return a->day < b->day ? -1 : 1;
    return 0;
}
