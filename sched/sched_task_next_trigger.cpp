// The next trigger time of a task: when, in local time, it runs next.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "sched/sched_date.h"
#include "sched/sched_internal.h"

namespace {

static constexpr const char *kModule = "sched_task_next_trigger";
constexpr size_t kMaxRunTimes = 32;

// Any character but '0' counts as on. The modulo lets callers run past the end of the week:
// weekday 5 plus 4 is 9 and reads week[2].
bool DayOn(const VEXA_SCHED_TASK &task, unsigned wday) { return task.week[wday % 7] != '0'; }

// The run times of a day as hour * 100 + minute, ascending: R:m, (R+P):m ... while the hour
// does not pass max(R, L); only R:m without repeats.
//   R 8, P 4, L 17, m 15 -> 815, 1215, 1615
std::vector<unsigned> RunTimes(const VEXA_SCHED_TASK &task) {
    std::vector<unsigned> times;
    // A last_work_hour before run_hour would end the loop before its first round; the larger of
    // the two keeps R:m in the list.
    const unsigned last = std::max(task.run_hour, task.last_work_hour);
    for (unsigned h = task.run_hour; h <= last && times.size() < kMaxRunTimes; h += task.repeat_hour) {
        times.push_back(h * 100 + task.run_min);
        // With a repeat of 0, h would never advance and the same time would be added until the cap
        // of 32.
        if (task.repeat_hour == 0) break;
    }
    return times;
}

// kToday looks for a run time still to come today, kNextDate moves on to the next matching date,
// and kResult means the result is final. Control only moves forward: kToday becomes kNextDate when
// today has no run left.
enum class Step { kToday, kNextDate, kResult };

}  // namespace

// The task type picks the first step, then today's remaining run times are tried, and if none is
// left the date moves on and takes the day's first run time. The outcome is stored as text in
// next_trigger_time, "N/A" for a one-time task with no run left.
int VEXASchedTaskNextTrigger(VEXA_SCHED_TASK *task) {
    if (task == nullptr) {
        SCHED_BAD_ARG("((void *)0) != pTask");
        return -1;
    }
    const auto fail = [task] {
        VLOG_ERR("get trigger date failed. [%ld] %s", static_cast<long>(task->id), SCHED_ERR);
        return -1;
    };
    VEXA_SCHED_DATE now;
    if (VEXASchedDateNow(&now) != 0) {
        VLOG_ERR("get date failed. %s", SCHED_ERR);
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
            // A comparison of 0 enters neither branch and keeps kToday.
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
        case VEXA_SCHED_TYPE_WEEKLY:
            step = DayOn(*task, now.wday) ? Step::kToday : Step::kNextDate;
            break;
        default:  // daily, and any other value the same way
            step = Step::kToday;
            break;
    }

    if (step == Step::kToday) {
        // The same hour * 100 + minute form as in RunTimes, so integers compare in time order.
        // With runs at 815, 1215 and 1615 and the clock at 12:15, 1215 is not later, so 1615 is
        // taken and split into 16 and 15.
        const unsigned at = now.hour * 100 + now.min;
        step = Step::kNextDate;
        for (unsigned t : RunTimes(*task)) {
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
                // Starts at tomorrow; k = 7 is today's weekday a week later.
                unsigned k = 1;
                while (k <= 7 && !DayOn(*task, now.wday + k)) ++k;
                result.day += k;  // 8 when no day is on
                break;
            }
            case VEXA_SCHED_TYPE_MONTHLY:
                // With start day 10, the 15th of December gives month 13, day 10, which is left to
                // the normalisation below. On the 5th the month stays.
                if (now.day >= start.day) ++result.month;
                result.day = start.day;
                break;
            case VEXA_SCHED_TYPE_YEARLY:
                result.month = start.month;
                result.day = start.day;
                // The start day itself counts as passed, because today's run times were already
                // tried before this step.
                if (start.month < now.month || (start.month == now.month && start.day <= now.day))
                    ++result.year;
                break;
            default:
                ++result.day;
                break;
        }
        if (VEXASchedDateNormalize(&result) != 0) {
            VLOG_ERR("date normalization failed. %s", SCHED_ERR);
            return fail();
        }
        // Set for the new date, since result still carries the current time copied from now.
        result.hour = task->run_hour;
        result.min = task->run_min;
    }
    std::snprintf(task->next_trigger_time, sizeof task->next_trigger_time, "%04u-%02u-%02u %02u:%02u",
                  result.year, result.month, result.day, result.hour, result.min);
    return 0;
}
