// Dates of the trigger computation and the next trigger time of a task.
#pragma once

#include <ctime>

#include "sched/sched_task.h"

// A local date and time. Compared and printed as unsigned numbers.
struct VEXA_SCHED_DATE {
    unsigned year;   // full year, 2026
    unsigned month;  // 1-12
    unsigned day;    // day of the month
    unsigned wday;   // 0 Sunday .. 6 Saturday
    unsigned hour;
    unsigned min;
};

// The current local time. 0 or -1 (0x0D00 null date, 0x2A00 conversion failed).
int VEXASchedDateNow(VEXA_SCHED_DATE *date);
// Rewrites the date through the calendar: day 32 of a month becomes a day of the next one,
// month 13 January of the next year, the weekday is recomputed. 0 or -1 (0x2A00).
int VEXASchedDateNormalize(VEXA_SCHED_DATE *date);
// By year, then month, then day: -1, 0 or 1. -1 with 0x0D00 when either is null.
int VEXASchedDateCompare(const VEXA_SCHED_DATE *a, const VEXA_SCHED_DATE *b);

// Writes the task's next trigger time, "%04u-%02u-%02u %02u:%02u" in local time, or
// "N/A" for a one-time task that is over. 0 or -1 (then the field is left as it was).
//   daily at 08:00, now 2026-03-10 07:59 -> "2026-03-10 08:00"; at 08:00 -> "2026-03-11 08:00"
int VEXASchedTaskNextTrigger(VEXA_SCHED_TASK *task);

// The clock VEXASchedDateNow reads: a fixed calendar time, or the system clock again for
// null. For tests and for asking "when would it run after this moment".
void VEXASchedDateSetClock(const time_t *fixed);
