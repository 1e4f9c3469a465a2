// The "vexaschedule" backend (id -2): general tasks kept in the task store and run from
// the system crontab by the task runner "/tmp/vexaschedtask".
//
// Its crontab lines are tab-separated: minute, hour field, day of month, month, day of
// week, "root", "/tmp/vexaschedtask --run id=<id>". The hour field lists the run hours
// ("8,12,16" for run hour 8, repeat 4, last work hour 17); the date fields follow the type:
//   once, yearly: start day, start month, *     monthly: start day, *, *
//   weekly: *, *, the days on ("1,2,3,4,5")     daily: *, *, *
// Only enabled tasks have a line; the scheduler's lines are always the crontab's last,
// ordered by id, and every other line is kept as it is.
#pragma once

#include "sched/sched_backend.h"

inline constexpr const char *kVexaSchedTaskRunner = "/tmp/vexaschedtask";

// Registry init: refuses a null argument or a name other than "vexaschedule".
int VEXASchedVexaScheduleInit(const char *name, VEXA_SCHED_BACKEND *entry);

// The backend's list operation: the store's tasks (kept by `filter`, or all) appended to
// *head. The number appended, or -1.
int VEXASchedVexaScheduleList(VEXA_SCHED_TASK **head, VEXA_SCHED_FILTER filter);

// The lowest id above 0 that no stored task has ({} 1, {2,3} 1, {1,2,5} 3, {1,2,3} 4).
int VEXASchedNextFreeId(long *id);

// Rewrites the scheduler's lines of "/etc/crontab" from the store and hangs up the cron
// daemon. 0 or -1.
int VEXASchedCrontabSync();

// The crontab line of a task, with its line feed, into `buf` (cut to `size`).
void VEXASchedCrontabLine(const VEXA_SCHED_TASK *task, char *buf, int size);
