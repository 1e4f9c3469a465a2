// The local clock, the calendar arithmetic of the trigger computation and the next trigger
// time of a task.
#include "sched/sched_date.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "sched/sched_internal.h"
#include "sched/sched_param_table.h"

namespace {

// Empty means the system clock; a value here replaces it for each later VEXASchedDateNow.
std::optional<time_t> g_fixed_clock;

// struct tm counts years from 1900 and months from 0: tm_year 126 and tm_mon 2 become 2026 and 3.
// Seconds are dropped, so the trigger computation works in whole minutes.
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
    static constexpr const char *kModule = "sched_date";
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
    static constexpr const char *kModule = "sched_date";
    if (date == nullptr) {
        SCHED_BAD_ARG("((void *)0) != pDate");
        return -1;
    }
    struct tm tm {};
    // Out-of-range parts are passed on as they are, because mktime carries them over: month 13
    // becomes tm_mon 12, which is January of the next year.
    tm.tm_year = static_cast<int>(date->year) - 1900;
    tm.tm_mon = static_cast<int>(date->month) - 1;
    tm.tm_mday = static_cast<int>(date->day);
    tm.tm_hour = static_cast<int>(date->hour);
    tm.tm_min = static_cast<int>(date->min);
    tm.tm_sec = 0;
    tm.tm_isdst = 0;
    // -1 is also a valid time, one second before the epoch, so errno is cleared first and decides
    // whether mktime failed.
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

// Hour and minute take no part, so two times on the same day compare equal. The -1 for a null
// argument looks like "earlier", so callers must rule out null themselves.
int VEXASchedDateCompare(const VEXA_SCHED_DATE *a, const VEXA_SCHED_DATE *b) {
    static constexpr const char *kModule = "sched_date";
    if (a == nullptr || b == nullptr) {
        SCHED_BAD_ARG(a == nullptr ? "((void *)0) != pDate1" : "((void *)0) != pDate2");
        return -1;
    }
    if (a->year != b->year) return a->year < b->year ? -1 : 1;
    if (a->month != b->month) return a->month < b->month ? -1 : 1;
    if (a->day != b->day) return a->day < b->day ? -1 : 1;
    return 0;
}

// The next trigger time of a task.

namespace {

// Hours within a day give at most 24 run times. The cap matters for larger stored values: a last
// work hour of 1000 with repeat 1 stops after 32 entries.
constexpr size_t kMaxRunTimes = 32;

// Position 0 of the week text is Sunday, and a character other than '0' turns the day on. The
// modulo lets callers pass today's weekday plus an offset.
bool DayOn(const VEXA_SCHED_TASK &task, unsigned wday) { return task.week[wday % 7] != '0'; }

// The run times of a day as hour * 100 + minute, ascending: R:m, (R+P):m ... while the hour
// does not pass max(R, L); only R:m without repeats.
//   R 8, P 4, L 17, m 15 -> 815, 1215, 1615
std::vector<unsigned> RunTimes(const VEXA_SCHED_TASK &task) {
    std::vector<unsigned> times;
    // A last work hour before the run hour leaves just the first run: run hour 20 with last work
    // hour 0 gives only 20:mm.
    const unsigned last = std::max(task.run_hour, task.last_work_hour);
    for (unsigned h = task.run_hour; h <= last && times.size() < kMaxRunTimes; h += task.repeat_hour) {
        times.push_back(h * 100 + task.run_min);
        // Without a repeat the hour would not advance, and the same time would be added until the
        // cap.
        if (task.repeat_hour == 0) break;
    }
    return times;
}

// The computation only moves forward: kToday looks for a later run today, kNextDate moves to
// another date, and kResult means the result is complete.
enum class Step { kToday, kNextDate, kResult };

}  // namespace

// Picks a starting step from the type and start date, tries today's remaining run times if today
// qualifies, and otherwise advances the date and uses the first run time. The task's field is
// written only at the end, so the failure paths leave it unchanged.
int VEXASchedTaskNextTrigger(VEXA_SCHED_TASK *task) {
    static constexpr const char *kModule = "sched_task_next_trigger";
    if (task == nullptr) {
        SCHED_BAD_ARG("((void *)0) != pTask");
        return -1;
    }
    const auto fail = [task] {
        VLOG_ERR("get trigger date failed. [%ld] %s", static_cast<long>(task->id), VLIBCErrFormat().c_str());
        return -1;
    };
    VEXA_SCHED_DATE now;
    if (VEXASchedDateNow(&now) != 0) {
        VLOG_ERR("get date failed. %s", VLIBCErrFormat().c_str());
        return fail();
    }
    const VEXA_SCHED_DATE start{task->start_year, task->start_month, task->start_day, 0,
                                task->run_hour,   task->run_min};
    VEXA_SCHED_DATE result = now;
    Step step = Step::kToday;
    switch (task->type) {
        case VEXA_SCHED_TYPE_ONCE:
        case VEXA_SCHED_TYPE_MONTHLY:
        case VEXA_SCHED_TYPE_YEARLY: {
            // Equal dates match neither branch below and keep kToday, so the start day itself is
            // searched for a run.
            const int cmp = VEXASchedDateCompare(&now, &start);
            if (cmp < 0) {
                // Not started yet: the start date itself, as stored (not normalised).
                result = start;
                step = Step::kResult;
            } else if (cmp > 0) {
                if (task->type == VEXA_SCHED_TYPE_MONTHLY)
                    step = now.day == start.day ? Step::kToday : Step::kNextDate;
                else if (task->type == VEXA_SCHED_TYPE_YEARLY)
                    step =
                        (now.month == start.month && now.day == start.day) ? Step::kToday : Step::kNextDate;
                else
                    step = Step::kNextDate;
            }
            break;
        }
        // Weekly and daily tasks do not consult the start date.
        case VEXA_SCHED_TYPE_WEEKLY:
            step = DayOn(*task, now.wday) ? Step::kToday : Step::kNextDate;
            break;
        default:  // daily, and any other value the same way
            step = Step::kToday;
            break;
    }

    if (step == Step::kToday) {
        const unsigned at = now.hour * 100 + now.min;
        // Stays in force when no run time is left today, which sends the task on to the next date.
        step = Step::kNextDate;
        for (unsigned t : RunTimes(*task)) {
            // Strictly later, so a run due this very minute counts as past: with runs 815, 1215
            // and 1615 at 12:15, the result is 16:15.
            if (t > at) {
                result.hour = t / 100;
                result.min = t % 100;
                step = Step::kResult;
                break;
            }
        }
    }

    if (step == Step::kNextDate) {
        switch (task->type) {
            case VEXA_SCHED_TYPE_ONCE:
                vexa_sched::CopyField(task->next_trigger_time, sizeof task->next_trigger_time, "N/A");
                return 0;
            case VEXA_SCHED_TYPE_WEEKLY: {
                // Today was already ruled out, so the search starts tomorrow; k = 7 is the same
                // weekday next week. On a Wednesday (3) with only Monday on, k stops at 5, since
                // (3 + 5) % 7 = 1.
                unsigned k = 1;
                while (k <= 7 && !DayOn(*task, now.wday + k)) ++k;
                result.day += k;  // 8 when no day is on
                break;
            }
            case VEXA_SCHED_TYPE_MONTHLY:
                // Start day 15: on 20 March the month moves to April, while on 10 March it stays.
                // In December the month becomes 13, which the normalisation below turns into
                // January.
                if (now.day >= start.day) ++result.month;
                result.day = start.day;
                break;
            case VEXA_SCHED_TYPE_YEARLY:
                result.month = start.month;
                result.day = start.day;
                // Reaching this on the start day means its runs are over, so the same day counts
                // as passed: start 10 March, now late on 10 March 2026, gives 2027.
                if (start.month < now.month || (start.month == now.month && start.day <= now.day))
                    ++result.year;
                break;
            default:
                ++result.day;
                break;
        }
        if (VEXASchedDateNormalize(&result) != 0) {
            VLOG_ERR("date normalization failed. %s", VLIBCErrFormat().c_str());
            return fail();
        }
        // The result still carries the current time of day, so the first run time of the new date
        // replaces it after normalisation.
        result.hour = task->run_hour;
        result.min = task->run_min;
    }
    std::snprintf(task->next_trigger_time, sizeof task->next_trigger_time, "%04u-%02u-%02u %02u:%02u",
                  result.year, result.month, result.day, result.hour, result.min);
    return 0;
}
