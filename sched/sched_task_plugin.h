// The task scheduler's plugins: module "task_scheduler", events "task_edit" and
// "task_create" (platform/plugin.h). The plugins see the change in their environment:
// RESULT (0 success, -1 failure; 0 in the PRE phase), then ORG_* for the task before the
// change and NEW_* for the task after it, each value cut to 31 characters:
//   TASK_ID BACKEND OWNER NAME STATE TYPE APP YEAR MONTH DAY HOUR MIN REPEAT_HOUR
//   LAST_WORK_HOUR WEEK   (ORG_NAME, NEW_STATE ...)
#pragma once

#include <cstdint>

#include "platform/plugin.h"
#include "sched/sched_task.h"

// One edit or one failed create.
struct VEXA_SCHED_TASK_PLUGIN {
    VEXA_PLUGIN plugin;
    int32_t result;                   // RESULT of the change
    const VEXA_SCHED_TASK *org_task;  // before the change, or null
    const VEXA_SCHED_TASK *new_task;  // after it, or null
};

// Finds the plugins of `event` for a change from `org_task` to `new_task` (at least one
// given). 0 or -1 (then nothing is to run).
int VEXASchedTaskPluginPrepare(VEXA_SCHED_TASK_PLUGIN *rec, const char *event,
                               const VEXA_SCHED_TASK *org_task, const VEXA_SCHED_TASK *new_task);
// Sets the environment and runs the plugins for VEXA_PLUGIN_PRE or VEXA_PLUGIN_POST.
int VEXASchedTaskPluginRun(int phase, VEXA_SCHED_TASK_PLUGIN *rec);
int VEXASchedTaskPluginRelease(VEXA_SCHED_TASK_PLUGIN *rec);
